// The page's one script. It turns the application's patches into
// elements and sends the user's clicks, typing and keys back. Words from
// the application only ever become text nodes and property values: nothing
// here parses markup.
(() => {
  "use strict";
  const TAGS = {box: "div", text: "span", button: "button", input: "input", icon: "span",
                avatar: "span", skeleton: "div", tooltip: "span", scroll: "div", progress: "progress"};
  const ATTRS = new Set(["class", "placeholder", "value", "tip", "label", "disabled", "icon", "width", "height",
                         "checked", "keys", "bound", "context", "focus", "image", "scroll-to"]);
  // Sizes in pixels, digits only: nothing else reaches a style.
  const PIXELS = /^[0-9]{1,8}$/;
  // A scroll asked for: a count that changes with each request, then pixels.
  const SCROLL_TO = /^[0-9]{1,10},([0-9]{1,8})$/;
  // A picture is named by its number in the window's image store, and only
  // the window's image scheme (or the served page's own route) is asked for it.
  const IMAGE = /^[1-9][0-9]{0,18}$/;
  const imageAddress = (name) =>
    typeof window.tarnelImageAddress === "function" ? window.tarnelImageAddress(name) : "tarnel-preview:///" + name;
  const elements = new Map();
  // Elements that asked for the keyboard as they were made: only once they
  // stand in the page can they take it, and a later frame never moves the
  // focus away from where the person put it.
  let wantFocus = null;
  // Told apart from any document loaded after it: a reload shows as a new one.
  const born = String(Date.now()) + "-" + String(Math.random()).slice(2);
  const mount = () => document.getElementById("mount");
  const post = (message) => window.webkit.messageHandlers.tarnel.postMessage(JSON.stringify(message));

  function setText(el, text) {
    if (el.tagName === "INPUT") return;
    if (!el.tarnelText) {
      el.tarnelText = document.createTextNode("");
      el.insertBefore(el.tarnelText, el.firstChild);
    }
    el.tarnelText.data = text;
  }

  // A tip names the keystroke of the same action after its words.
  function showTip(el) {
    const tip = el.dataset.tip || "";
    const keys = el.dataset.keys || "";
    delete el.dataset.heldTitle;
    if (!tip && !keys) el.removeAttribute("title");
    else el.title = keys ? (tip ? tip + " (" + keys + ")" : keys) : tip;
  }

  // What lies under an open dialog shows no tooltip over it: its titles
  // are held back while the topmost dialog stands, and come back as it
  // closes. Whether one stands now.
  function holdTipsUnderDialog() {
    const places = document.querySelectorAll(".dialog-place");
    const top = places.length ? places[places.length - 1] : null;
    for (const el of document.querySelectorAll("[data-held-title]")) {
      if (top && !top.contains(el)) continue;
      el.title = el.dataset.heldTitle;
      delete el.dataset.heldTitle;
    }
    if (!top) return false;
    for (const el of mount().querySelectorAll("[title]")) {
      if (top.contains(el)) continue;
      el.dataset.heldTitle = el.title;
      el.removeAttribute("title");
    }
    return true;
  }

  // The application draws back what it was told was typed; while the
  // person goes on typing, a value that only repeats an earlier keystroke
  // would throw away what came after it.
  function isEcho(el, value) {
    return el === document.activeElement && !!el.tarnelTyped && el.tarnelTyped.has(value);
  }

  function setAttr(el, name, value) {
    if (!ATTRS.has(name)) return;
    switch (name) {
      case "class": el.className = "k-" + el.dataset.kind + (value ? " " + value : ""); break;
      case "placeholder": el.placeholder = value; break;
      case "value":
        if (el.tagName === "PROGRESS") el.value = Number(value) || 0;
        else if (!isEcho(el, value)) {
          if (el.value !== value) el.value = value;
          if (el.tarnelTyped) el.tarnelTyped.clear();
        }
        break;
      case "tip": el.dataset.tip = value; showTip(el); break;
      case "keys": el.dataset.keys = value; showTip(el); break;
      case "checked": el.setAttribute("aria-checked", value === "true" ? "true" : "false"); break;
      case "bound": el.dataset.bound = value; break;
      case "context": el.dataset.context = value; break;
      case "label": el.setAttribute("aria-label", value); break;
      case "disabled": el.disabled = true; break;
      case "icon": el.dataset.icon = value; break;
      case "width": if (PIXELS.test(value)) el.style.width = value + "px"; break;
      case "height": if (PIXELS.test(value)) el.style.height = value + "px"; break;
      case "focus": break;
      case "image": showImage(el, value); break;
      case "scroll-to": {
        const asked = SCROLL_TO.exec(value);
        // Its rows may not stand yet: the place is taken once the frame is in.
        if (asked) el.tarnelScrollTo = Number(asked[1]);
        break;
      }
    }
  }

  // The picture fills its element, whole and centred. A detached copy tells
  // when it has arrived, so that the page's probe can say so.
  function showImage(el, name) {
    if (!IMAGE.test(name)) return unsetAttr(el, "image");
    const address = imageAddress(name);
    el.style.backgroundImage = "url(\"" + address + "\")";
    el.style.backgroundSize = "contain";
    el.style.backgroundRepeat = "no-repeat";
    el.style.backgroundPosition = "center";
    if (!el.style.width) el.style.width = "100%";
    if (!el.style.height) el.style.height = "100%";
    delete el.dataset.loaded;
    const copy = new Image();
    copy.onload = () => { if (el.dataset.image === name) el.dataset.loaded = copy.naturalWidth + "x" + copy.naturalHeight; };
    el.dataset.image = name;
    copy.src = address;
  }

  function unsetAttr(el, name) {
    switch (name) {
      case "class": el.className = "k-" + el.dataset.kind; break;
      case "placeholder": el.placeholder = ""; break;
      case "value": el.value = ""; break;
      case "tip": delete el.dataset.tip; showTip(el); break;
      case "keys": delete el.dataset.keys; showTip(el); break;
      case "checked": el.removeAttribute("aria-checked"); break;
      case "bound": delete el.dataset.bound; break;
      case "context": delete el.dataset.context; break;
      case "label": el.removeAttribute("aria-label"); break;
      case "disabled": el.disabled = false; break;
      case "icon": delete el.dataset.icon; break;
      case "width": el.style.width = ""; break;
      case "height": el.style.height = ""; break;
      case "image":
        el.style.backgroundImage = "";
        delete el.dataset.image;
        delete el.dataset.loaded;
        break;
    }
  }

  function build(node) {
    const el = document.createElement(TAGS[node.kind] || "div");
    el.dataset.id = node.id;
    el.dataset.kind = node.kind;
    el.className = "k-" + node.kind;
    if (node.kind === "button") el.type = "button";
    if (node.kind === "progress") el.max = 100;
    if (node.text !== undefined) setText(el, node.text);
    for (const [name, value] of Object.entries(node.attrs || {})) setAttr(el, name, value);
    if (node.attrs && node.attrs.focus !== undefined) wantFocus = el;
    elements.set(node.id, el);
    for (const child of node.children || []) el.appendChild(build(child));
    return el;
  }

  function forget(el) {
    if (el.dataset && el.dataset.id !== undefined) elements.delete(el.dataset.id);
    for (const child of el.children) forget(child);
  }

  function place(el, parentId, beforeId) {
    const parent = parentId === "" ? mount() : elements.get(parentId);
    const before = beforeId === null ? null : elements.get(beforeId);
    if (!parent) throw new Error("no parent " + parentId);
    parent.insertBefore(el, before || null);
  }

  function applyOne(patch) {
    if (patch.op === "create") return place(build(patch.node), patch.parent, patch.before);
    const el = elements.get(patch.id);
    if (!el) throw new Error("no element " + patch.id);
    switch (patch.op) {
      case "remove": forget(el); el.remove(); break;
      case "move": place(el, patch.parent, patch.before); break;
      case "text": setText(el, patch.text); break;
      case "attr": setAttr(el, patch.name, patch.value); break;
      case "unattr": unsetAttr(el, patch.name); break;
    }
  }

  function rects() {
    const out = {};
    for (const [id, el] of elements) {
      const r = el.getBoundingClientRect();
      out[id] = [r.x, r.y, r.width, r.height];
    }
    return out;
  }

  // The characters of an element's words as they stand on screen, from left
  // to right: what a reader meets, whatever order they are kept in. The
  // same words on a plain left-to-right line of their own, measured the
  // same way, are what they should look like.
  function drawn(el) {
    const placed = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      let at = 0;
      for (const character of node.data) {
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + character.length);
        at += character.length;
        const r = range.getBoundingClientRect();
        placed.push([r.left + r.width / 2, character]);
      }
    }
    return placed.sort((a, b) => a[0] - b[0]).map((p) => p[1]).join("");
  }
  function drawnPlain(words) {
    const line = document.createElement("span");
    line.style.cssText = "position: absolute; left: 0; top: 0; visibility: hidden; white-space: nowrap; direction: ltr";
    line.textContent = words;
    document.body.appendChild(line);
    const order = drawn(line);
    line.remove();
    return order;
  }

  // The view lays itself out by the window's width: it hears the width
  // once it has shown its first frame, and again when the width changes.
  let toldWidth = null;
  function tellWidth() {
    const width = String(Math.floor(window.innerWidth));
    if (width === toldWidth) return;
    toldWidth = width;
    post({type: "resize", id: "", value: width});
  }
  window.addEventListener("resize", tellWidth);

  // Areas that draw only the rows in view hear where they stand: once
  // when they appear or change size, and at each frame they scroll in.
  function tellScroll(el) {
    const place = Math.floor(el.scrollTop) + "," + Math.floor(el.clientHeight);
    if (el.tarnelPlace === place) return;
    el.tarnelPlace = place;
    post({type: "scroll", id: el.dataset.id, value: place});
  }
  let scrollAsked = false;
  document.addEventListener("scroll", (event) => {
    const el = event.target;
    if (!el.classList || !el.classList.contains("virtual") || scrollAsked) return;
    scrollAsked = true;
    requestAnimationFrame(() => { scrollAsked = false; tellScroll(el); });
  }, true);

  window.tarnel = Object.freeze({
    apply(json) {
      wantFocus = null;
      const held = document.activeElement;
      const heldId = held && held.dataset ? held.dataset.id : undefined;
      for (const patch of JSON.parse(json)) applyOne(patch);
      if (wantFocus && wantFocus.isConnected) {
        wantFocus.focus();
      } else if (heldId !== undefined && document.activeElement !== held) {
        // A frame that moved or made again what had the keyboard, as a new
        // width does to the columns, leaves it where the person put it.
        const again = elements.get(heldId);
        if (again && again.isConnected) {
          again.focus({preventScroll: true});
          if (again !== held && again.tagName === "INPUT") again.setSelectionRange(again.value.length, again.value.length);
        }
      }
      wantFocus = null;
      for (const el of document.querySelectorAll(".virtual")) {
        if (el.tarnelScrollTo !== undefined) {
          el.scrollTop = el.tarnelScrollTo;
          delete el.tarnelScrollTo;
        }
        tellScroll(el);
      }
      if (toldWidth === null) tellWidth();
      return {elements: elements.size, dialog: holdTipsUnderDialog()};
    },
    probe() {
      const root = mount();
      const values = {};
      const images = {};
      const shown = {};
      const titled = [];
      for (const [id, el] of elements) {
        if (el.tagName === "INPUT") values[id] = el.value;
        if (el.dataset.loaded) images[id] = el.dataset.loaded;
        if (el.classList.contains("path-words")) shown[id] = {words: el.textContent, drawn: drawn(el), plain: drawnPlain(el.textContent)};
        if (el.title) titled.push(id);
      }
      return JSON.stringify({text: root ? root.innerText : "", rects: rects(), born, values, images, drawn: shown, titled,
                             foreign: root ? root.querySelectorAll(":not([data-id])").length : 0,
                             background: getComputedStyle(document.body).backgroundColor,
                             focused: document.activeElement && document.activeElement.dataset
                                        ? (document.activeElement.dataset.id || "") : ""});
    },
  });

  const idOf = (el) => (el && el.closest && el.closest("[data-id]")) ? el.closest("[data-id]").dataset.id : "";

  // Menus open and close here, with no frame: the menu's entries were
  // drawn with the frame that drew its anchor.
  const openMenus = () => Array.from(document.querySelectorAll(".menu[data-open]"));
  function closeMenus(except) {
    for (const menu of openMenus()) if (menu !== except) delete menu.dataset.open;
  }
  function openMenu(menu, x, y) {
    closeMenus(menu);
    menu.dataset.open = "";
    if (x === undefined) {
      menu.style.removeProperty("left");
      menu.style.removeProperty("top");
    } else {
      menu.style.left = x + "px";
      menu.style.top = y + "px";
    }
  }
  const menuOf = (area) => Array.from(area.children).find((child) => child.classList.contains("menu"));

  document.addEventListener("click", (event) => {
    const button = event.target.closest && event.target.closest("[data-kind=button]");
    const area = button && button.parentElement;
    if (area && area.classList.contains("dropdown") && area.firstElementChild === button) {
      const menu = menuOf(area);
      if (menu && menu.dataset.open === undefined && !button.disabled) openMenu(menu);
      else closeMenus();
      return;
    }
    const inMenu = event.target.closest && event.target.closest(".menu");
    if (!inMenu || (button && !button.disabled)) closeMenus();
    if (button && !button.disabled) post({type: "click", id: button.dataset.id});
  });
  document.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    const area = event.target.closest && event.target.closest(".context-area");
    const menu = area && menuOf(area);
    if (menu) openMenu(menu, event.clientX, event.clientY);
    else closeMenus();
  });
  document.addEventListener("input", (event) => {
    if (event.target.dataset && event.target.dataset.kind === "input") {
      if (!event.target.tarnelTyped) event.target.tarnelTyped = new Set();
      event.target.tarnelTyped.add(event.target.value);
      post({type: "input", id: event.target.dataset.id, value: event.target.value});
    }
  });
  // A keystroke as the key bindings name it: "ctrl-shift-s", "f5".
  function keystroke(event) {
    let out = "";
    if (event.ctrlKey || event.metaKey) out += "ctrl-";
    if (event.altKey) out += "alt-";
    if (event.shiftKey) out += "shift-";
    return out + String(event.key).toLowerCase();
  }
  // The keystrokes bound in the key contexts around the focus: those never
  // reach the web view's own handling, so nothing reloads or opens.
  function isBound(stroke) {
    for (let el = document.activeElement; el; el = el.parentElement) {
      if (el.dataset && el.dataset.bound !== undefined && el.dataset.bound.split(" ").includes(stroke)) return true;
    }
    const root = mount() && mount().querySelector("[data-bound]");
    return !!root && root.dataset.bound.split(" ").includes(stroke);
  }
  document.addEventListener("keydown", (event) => {
    const control = event.ctrlKey || event.metaKey;
    if (event.key === "Escape" && openMenus().length) { closeMenus(); return; }
    const bound = isBound(keystroke(event));
    if (!bound && event.key !== "Enter" && event.key !== "Escape") return;
    if (bound) event.preventDefault();
    post({type: "key", id: idOf(document.activeElement), value: event.key, control,
          shift: event.shiftKey, alt: event.altKey});
  }, true);
  // Links, drops and dragged files never take the page anywhere.
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => event.preventDefault());
})();
