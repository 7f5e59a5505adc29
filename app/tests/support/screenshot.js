// Screenshots of the served page in headless chromium, driven by
// puppeteer-core: one PNG per colour scheme, and what the page says it
// looks like (its background and the font and weight of its title), as
// JSON on standard output.
//
//   node screenshot.js <address> <folder> <width> <height>
"use strict";
const path = require("path");
const puppeteer = require("puppeteer-core");

async function main() {
  const [address, folder, width, height] = process.argv.slice(2);
  const browser = await puppeteer.launch({
    executablePath: process.env.TARNEL_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    // Pixels that depend on the machine's GPU or hinting would make the
    // goldens flaky.
    args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none", "--force-color-profile=srgb",
           "--hide-scrollbars", "--disable-lcd-text", "--force-device-scale-factor=1"],
  });
  const looks = {};
  try {
    for (const scheme of ["light", "dark"]) {
      const page = await browser.newPage();
      await page.setViewport({width: Number(width), height: Number(height), deviceScaleFactor: 1});
      await page.emulateMediaFeatures([{name: "prefers-color-scheme", value: scheme}]);
      const refused = [];
      page.on("console", (message) => { if (message.type() === "error") refused.push(message.text()); });
      await page.goto(address, {waitUntil: "load"});
      await page.waitForSelector("html[data-frames]", {timeout: 30000});
      await page.evaluate(() => document.fonts.ready);
      looks[scheme] = await page.evaluate(() => {
        const title = document.querySelector(".k-text.title");
        const style = title ? getComputedStyle(title) : null;
        return {background: getComputedStyle(document.body).backgroundColor,
                text: document.getElementById("mount").innerText,
                // Elements the page script did not make itself: markup that
                // came in with some words.
                markup: String(document.querySelectorAll("#mount :not([data-id])").length),
                titleFont: style ? style.fontFamily : "", titleWeight: style ? style.fontWeight : ""};
      });
      looks[scheme].errors = refused;
      await page.screenshot({path: path.join(folder, "root-" + scheme + ".png")});
      await page.close();
    }
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(looks) + "\n");
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack || error) + "\n");
  process.exit(1);
});
