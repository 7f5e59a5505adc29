// One screenshot of the served page at one width, once the window's look
// has come back and the page has stopped changing, and the order of the
// body's sections by element id, as JSON on standard output.
//
//   node states.js <address> <png> <width> <height>
"use strict";
const puppeteer = require("puppeteer-core");

async function main() {
  const [address, png, width, height] = process.argv.slice(2);
  const browser = await puppeteer.launch({
    executablePath: process.env.TARNEL_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none", "--force-color-profile=srgb",
           "--hide-scrollbars", "--disable-lcd-text", "--force-device-scale-factor=1"],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({width: Number(width), height: Number(height), deviceScaleFactor: 1});
    await page.emulateMediaFeatures([{name: "prefers-color-scheme", value: "light"}]);
    const refused = [];
    page.on("console", (message) => { if (message.type() === "error") refused.push(message.text()); });
    await page.goto(address, {waitUntil: "load"});
    // The look is back when the footer says where the game stands, or a
    // problem shows with nothing running.
    await page.waitForFunction(() => {
      const has = (id) => document.querySelector(`[data-id="${id}"]`) !== null;
      return (has("footer-state") || has("problem")) && !has("doing") && !has("waiting");
    }, {timeout: 90000, polling: 100});
    // Then until no frame came for a second.
    for (let last = -1; ;) {
      const frames = await page.evaluate(() => document.documentElement.dataset.frames || "0");
      if (frames === last) break;
      last = frames;
      await new Promise((done) => setTimeout(done, 1000));
    }
    await page.evaluate(() => document.fonts.ready);
    const looks = await page.evaluate(() => {
      const ids = (id) => {
        const el = document.querySelector(`[data-id="${id}"]`);
        return el ? Array.from(el.children).map((child) => child.dataset.id) : null;
      };
      return {one: ids("one-column"), main: ids("main-column"), side: ids("side-column"),
              text: document.getElementById("mount").innerText};
    });
    looks.errors = refused;
    // The folder's path is a new temporary one each run.
    await page.evaluate(() => {
      const folder = document.querySelector('[data-id="game-folder"]');
      if (folder) folder.style.visibility = "hidden";
    });
    await page.screenshot({path: png});
    process.stdout.write(JSON.stringify(looks) + "\n");
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack || error) + "\n");
  process.exit(1);
});
