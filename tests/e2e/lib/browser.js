'use strict';
// WebKit's small browser (MiniBrowser, shipped with libwebkit2gtk-4.1) under its own Xvfb and
// WebKitWebDriver: the page in its website form, in the same engine as the window.
//
//   const b = await openBrowser(url);
//   b.driver               selenium WebDriver, at `url` once the page has loaded
//   await b.screenshot(p)  PNG of the whole view, after two animation frames
//   await b.quit()         ends the session, the driver and the display

const fs = require('node:fs');
const path = require('node:path');
const { Builder } = require('selenium-webdriver');
const remote = require('selenium-webdriver/remote');
const { startXvfb, stopChild, freePort, makeTempFolder } = require('./app');

const DRIVER = '/usr/bin/WebKitWebDriver';
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const PAGE_TIMEOUT_MS = 60000;
const START_MS = 30000;

async function openBrowser(url) {
  for (const f of [DRIVER, MINIBROWSER]) if (!fs.existsSync(f)) throw new Error(`${f} is missing`);
  const b = { driver: null, _xvfb: null, _service: null };
  b.quit = async () => {
    const driver = b.driver;
    b.driver = null;
    if (driver) {
      try {
        await driver.quit();
      } catch {
        // the browser may already be gone
      }
    }
    if (b._service) {
      try {
        await b._service.kill();
      } catch {
        // already gone
      }
      b._service = null;
    }
    await stopChild(b._xvfb);
    b._xvfb = null;
  };
  b.screenshot = async (file) => {
    await b.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1];' +
      'requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    const png = await b.driver.takeScreenshot();
    fs.mkdirSync(path.dirname(path.resolve(file)), { recursive: true });
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  };
  try {
    const { child, display } = await startXvfb();
    b._xvfb = child;
    // Its own data and cache folders, so nothing of another run or of the user's leaks in.
    const home = makeTempFolder('quarn-e2e-browser-');
    const port = await freePort();
    b._service = new remote.DriverService(DRIVER, {
      port,
      args: ['--port=' + port],
      loopback: true,
      env: {
        ...process.env, DISPLAY: display, WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
        XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'), XDG_CONFIG_HOME: path.join(home, 'config'),
      },
      stdio: 'ignore',
    });
    const server = await b._service.start(START_MS);
    b.driver = await new Builder().usingServer(server).withCapabilities({
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
    }).build();
    await b.driver.manage().window().setRect({ width: 1280, height: 820 }).catch(() => {});
    if (url) {
      await b.driver.get(url);
      await b.driver.wait(() => b.driver.executeScript('return document.readyState === "complete";'), PAGE_TIMEOUT_MS, 'the page did not load');
    }
  } catch (err) {
    await b.quit();
    throw err;
  }
  return b;
}

module.exports = { openBrowser };
