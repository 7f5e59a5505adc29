// One screenshot of a page written to a file, at one width and height,
// once its fonts are ready; the page's script errors as JSON on standard
// output.
//
//   node shoot_page.js <html> <png> <width> <height>
"use strict";
const puppeteer = require("puppeteer-core");

async function main() {
  const [html, png, width, height] = process.argv.slice(2);
  const browser = await puppeteer.launch({
    executablePath: process.env.TARNEL_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none", "--force-color-profile=srgb",
           "--hide-scrollbars", "--disable-lcd-text", "--force-device-scale-factor=1", "--allow-file-access-from-files"],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({width: Number(width), height: Number(height), deviceScaleFactor: 1});
    await page.emulateMediaFeatures([{name: "prefers-color-scheme", value: "light"},
                                     {name: "prefers-reduced-motion", value: "reduce"}]);
    const refused = [];
    page.on("console", (message) => { if (message.type() === "error") refused.push(message.text()); });
    page.on("pageerror", (error) => refused.push(String(error)));
    await page.goto("file://" + html, {waitUntil: "load"});
    await page.evaluate(() => document.fonts.ready);
    // Spinners hold still for the picture.
    await page.addStyleTag({content: "*, *::before, *::after { animation: none !important; }"});
    const rect = await page.evaluate(() => {
      const dialog = document.querySelector(".k-box.dialog");
      const r = dialog ? dialog.getBoundingClientRect() : null;
      return r ? [r.x, r.y, r.width, r.height].map(Math.round) : null;
    });
    await page.screenshot({path: png});
    process.stdout.write(JSON.stringify({errors: refused, dialog: rect}) + "\n");
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack || error) + "\n");
  process.exit(1);
});
