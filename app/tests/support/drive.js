// Drives the served page in headless chromium by element id: a list of
// steps, each one waited for, with screenshots of the page or of one
// element along the way; what the steps read comes back as JSON.
//
//   node drive.js <address> <folder> <width> <height> '<steps as JSON>' [light|dark]
//
// Steps: {"click": id} (once it is enabled: a person cannot press a button
// the page has not yet let go of), {"right": id} (a right-click), {"type": [id, text]},
// {"key": name} (or keys held together, "Control+Shift+L"), {"size": [width, height]}
// (the page's viewport, as a window resized), {"point": [x, y]} (the pointer
// there, over nothing in particular), {"wait": id}, {"gone": id}, {"text": words} (wait for the
// words on the page), {"shot": [name, id or null]}, {"read": [id, attribute]},
// {"shown": id} (whether it is on screen), {"rect": id} (where it is: x, y,
// width and height), {"hover": id} (the pointer over it), {"drawn": id}
// (its words and the order their characters stand in on screen), {"hide": id} (words that change
// from run to run), {"settle": true}, {"focused": true} (the id of the
// element that has the keyboard, "" for none).
"use strict";
const path = require("path");
const puppeteer = require("puppeteer-core");

const at = (id) => `[data-id="${id.replace(/"/g, '\\"')}"]`;

async function settle(page) {
  for (let last = -1; ;) {
    const frames = await page.evaluate(() => document.documentElement.dataset.frames || "0");
    if (frames === last) return;
    last = frames;
    await new Promise((done) => setTimeout(done, 700));
  }
}

async function main() {
  const [address, folder, width, height, steps, scheme] = process.argv.slice(2);
  const browser = await puppeteer.launch({
    executablePath: process.env.TARNEL_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none", "--force-color-profile=srgb",
           "--hide-scrollbars", "--disable-lcd-text", "--force-device-scale-factor=1"],
  });
  const out = {reads: [], errors: []};
  try {
    const page = await browser.newPage();
    await page.setViewport({width: Number(width), height: Number(height), deviceScaleFactor: 1});
    await page.emulateMediaFeatures([{name: "prefers-color-scheme", value: scheme || "light"}]);
    page.on("console", (message) => { if (message.type() === "error") out.errors.push(message.text()); });
    await page.goto(address, {waitUntil: "load"});
    await page.waitForSelector("html[data-frames]", {timeout: 60000});
    const limit = {timeout: 90000, polling: 100};
    for (const step of JSON.parse(steps)) {
      try {
        await take(page, step, limit, folder, out);
      } catch (error) {
        // Which step did not come is most of what a failure has to say.
        const which = "step " + JSON.stringify(step) + ": ";
        if (error instanceof Error) {
          error.message = which + error.message;
          error.stack = which + error.stack;
          throw error;
        }
        throw new Error(which + String(error));
      }
    }
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(out) + "\n");
}

async function take(page, step, limit, folder, out) {
  if (step.click) {
    await page.waitForSelector(`${at(step.click)}:not([disabled])`, limit);
    await page.click(at(step.click));
  }
  else if (step.right) { await page.waitForSelector(at(step.right), limit); await page.click(at(step.right), {button: "right"}); }
  else if (step.type) { await page.waitForSelector(at(step.type[0]), limit); await page.type(at(step.type[0]), step.type[1]); }
  else if (step.key) {
    const keys = /^(Control|Shift|Alt)\+./.test(step.key) ? step.key.split("+") : [step.key];
    for (const key of keys.slice(0, -1)) await page.keyboard.down(key);
    await page.keyboard.press(keys[keys.length - 1]);
    for (const key of keys.slice(0, -1).reverse()) await page.keyboard.up(key);
  } else if (step.point) await page.mouse.move(step.point[0], step.point[1]);
  else if (step.size) {
    await page.setViewport({width: step.size[0], height: step.size[1], deviceScaleFactor: 1});
    await settle(page);
  }
  else if (step.hover) { await page.waitForSelector(at(step.hover), limit); await page.hover(at(step.hover)); }
  else if (step.drawn) {
    await page.waitForSelector(at(step.drawn), limit);
    out.reads.push(await page.evaluate((id) => JSON.parse(window.tarnel.probe()).drawn[id] || null, step.drawn));
  } else if (step.rect) {
    out.reads.push(await page.evaluate((s) => {
      const el = document.querySelector(s);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return [r.x, r.y, r.width, r.height];
    }, at(step.rect)));
  }
  else if (step.hide) {
    await page.evaluate((s) => { for (const el of document.querySelectorAll(s)) el.style.visibility = "hidden"; },
                        at(step.hide));
  }
  else if (step.wait) await page.waitForSelector(at(step.wait), limit);
  else if (step.gone) await page.waitForFunction((s) => !document.querySelector(s), limit, at(step.gone));
  else if (step.text) {
    await page.waitForFunction((w) => document.getElementById("mount").innerText.includes(w), limit, step.text);
  } else if (step.settle) await settle(page);
  else if (step.read) {
    out.reads.push(await page.evaluate((s, name) => {
      const el = document.querySelector(s);
      return el ? el.getAttribute(name) : null;
    }, at(step.read[0]), step.read[1]));
  } else if (step.shown) {
    out.reads.push(await page.evaluate((s) => {
      const el = document.querySelector(s);
      return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
    }, at(step.shown)));
  } else if (step.focused) {
    await settle(page);
    out.reads.push(await page.evaluate(() => {
      const el = document.activeElement;
      return el && el.dataset && el.dataset.id !== undefined ? el.dataset.id : "";
    }));
  } else if (step.shot) {
    await settle(page);
    await page.evaluate(() => document.fonts.ready);
    const [name, id] = step.shot;
    const file = path.join(folder, name);
    if (id) {
      const el = await page.$(at(id));
      if (!el) throw new Error("no element " + id + " to shoot");
      await el.screenshot({path: file});
    } else {
      await page.screenshot({path: file});
    }
  }
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack || error) + "\n");
  process.exit(1);
});
