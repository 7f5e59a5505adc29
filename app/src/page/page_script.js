// The page's one script. It turns the application's patches into
// elements and sends the user's clicks, typing and keys back. Words from
// the application only ever become text nodes and property values: nothing
// here parses markup.
(() => {
  "use strict";
  const TAGS = {box: "div", text: "span", button: "button", input: "input", icon: "span",
                avatar: "span", skeleton: "div", tooltip: "span", scroll: "div"};
  const ATTRS = new Set(["class", "placeholder", "value", "tip", "label", "disabled", "icon", "width", "height"]);
  // Sizes in pixels, digits only: nothing else reaches a style.
  const PIXELS = /^[0-9]{1,8}$/;
  const elements = new Map();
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

  function setAttr(el, name, value) {
    if (!ATTRS.has(name)) return;
    switch (name) {
      case "class": el.className = "k-" + el.dataset.kind + (value ? " " + value : ""); break;
      case "placeholder": el.placeholder = value; break;
      case "value": if (el.value !== value) el.value = value; break;
      case "tip": el.title = value; break;
      case "label": el.setAttribute("aria-label", value); break;
      case "disabled": el.disabled = true; break;
      case "icon": el.dataset.icon = value; break;
      case "width": if (PIXELS.test(value)) el.style.width = value + "px"; break;
      case "height": if (PIXELS.test(value)) el.style.height = value + "px"; break;
    }
  }

  function unsetAttr(el, name) {
    switch (name) {
      case "class": el.className = "k-" + el.dataset.kind; break;
      case "placeholder": el.placeholder = ""; break;
      case "value": el.value = ""; break;
      case "tip": el.removeAttribute("title"); break;
      case "label": el.removeAttribute("aria-label"); break;
      case "disabled": el.disabled = false; break;
      case "icon": delete el.dataset.icon; break;
      case "width": el.style.width = ""; break;
      case "height": el.style.height = ""; break;
    }
  }

  function build(node) {
    const el = document.createElement(TAGS[node.kind] || "div");
    el.dataset.id = node.id;
    el.dataset.kind = node.kind;
    el.className = "k-" + node.kind;
    if (node.kind === "button") el.type = "button";
    if (node.text !== undefined) setText(el, node.text);
    for (const [name, value] of Object.entries(node.attrs || {})) setAttr(el, name, value);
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
      for (const patch of JSON.parse(json)) applyOne(patch);
      for (const el of document.querySelectorAll(".virtual")) tellScroll(el);
      if (toldWidth === null) tellWidth();
      return elements.size;
    },
    probe() {
      const root = mount();
      return JSON.stringify({text: root ? root.innerText : "", rects: rects(),
                             foreign: root ? root.querySelectorAll(":not([data-id])").length : 0,
                             background: getComputedStyle(document.body).backgroundColor,
                             focused: document.activeElement && document.activeElement.dataset
                                        ? (document.activeElement.dataset.id || "") : ""});
    },
  });

  const idOf = (el) => (el && el.closest && el.closest("[data-id]")) ? el.closest("[data-id]").dataset.id : "";

  document.addEventListener("click", (event) => {
    const button = event.target.closest && event.target.closest("[data-kind=button]");
    if (button && !button.disabled) post({type: "click", id: button.dataset.id});
  });
  document.addEventListener("input", (event) => {
    if (event.target.dataset && event.target.dataset.kind === "input") {
      post({type: "input", id: event.target.dataset.id, value: event.target.value});
    }
  });
  document.addEventListener("keydown", (event) => {
    const control = event.ctrlKey || event.metaKey;
    if (!control && event.key !== "Enter" && event.key !== "Escape") return;
    if (control) event.preventDefault();
    post({type: "key", id: idOf(document.activeElement), value: event.key, control});
  });
  // Links, drops and dragged files never take the page anywhere.
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => event.preventDefault());
})();
