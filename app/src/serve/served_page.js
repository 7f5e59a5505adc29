// The transport of the served page: the same page script as in the
// window, with the window's message handler replaced by requests to the
// server that served the page. Every request carries the page's token.
(() => {
  "use strict";
  const token = new URLSearchParams(location.search).get("token") || "";
  const ask = (path, init) =>
    fetch(path + "?token=" + encodeURIComponent(token), Object.assign({cache: "no-store"}, init)).then((answer) => {
      if (!answer.ok) throw new Error(path + ": " + answer.status);
      return answer.text();
    });
  const shown = () => { document.documentElement.dataset.frames = String(Number(document.documentElement.dataset.frames || 0) + 1); };
  window.webkit = Object.freeze({messageHandlers: Object.freeze({tarnel: Object.freeze({
    postMessage(message) {
      ask("/event", {method: "POST", body: message}).then((patches) => { window.tarnel.apply(patches); shown(); });
    },
  })})});
  document.addEventListener("DOMContentLoaded", () => {
    ask("/frame").then((patches) => { window.tarnel.apply(patches); shown(); });
  });
})();
