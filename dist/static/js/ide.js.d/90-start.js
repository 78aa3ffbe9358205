  // ---- start ----
  languages = JSON.parse(document.getElementById('quarn-languages').textContent);
  for (const lang of languages) byId[lang.id] = lang;
  watchSystemTheme();
  native = window.__QUARN_NATIVE__ || null;
  toastEl = document.querySelector('[data-role="toast"]');
  settings = loadSettings();
  instances = Array.from(document.querySelectorAll('[data-quarn-ide]'), mount);
  primary = instances[0] || null;
  wireRail();
  wirePageListeners();
  wireAccount();
  bindSettingControls();
  resumeGithub();
  importShareLink();
})();
