#pragma once
// A value or an error: the return type of every fallible operation in the sandbox and the desktop core.
//
//   Result<int, std::string> r = 5;            // holds a value
//   Result<int, std::string> e = Err{"bad"};   // holds an error (Err disambiguates when needed)
//   if (r) use(r.value()); else report(r.error());
//
// T may be a reference type (Result<const Language&, ValidationError>): the result then refers to the
// object, it does not copy it. An argument that converts to T is taken as a value, so wrap the error in
// Err{} whenever it could also convert to T (always when T and E are the same type).

#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quarn::sandbox {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class Result {
  using Stored = std::conditional_t<std::is_reference_v<T>, std::reference_wrapper<std::remove_reference_t<T>>, T>;
  using Ref = std::conditional_t<std::is_reference_v<T>, T, T&>;
  using ConstRef = std::conditional_t<std::is_reference_v<T>, T, const T&>;

 public:
  template <class U = T>
    requires std::is_constructible_v<Stored, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}

  template <class G>
    requires std::is_constructible_v<E, G&&> && (!std::is_constructible_v<Stored, G&&>) &&
             (!std::is_same_v<std::remove_cvref_t<G>, Result>)
  Result(G&& error) : v_(std::in_place_index<1>, std::forward<G>(error)) {}

  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Err<G> err) : v_(std::in_place_index<1>, std::move(err.error)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Calling value() on an error (or error() on a value) throws std::bad_variant_access.
  Ref value() & { return std::get<0>(v_); }
  ConstRef value() const& { return std::get<0>(v_); }
  T value() && { return std::move(std::get<0>(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E error() && { return std::move(std::get<1>(v_)); }

 private:
  std::variant<Stored, E> v_;
};

}  // namespace quarn::sandbox
