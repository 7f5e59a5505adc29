// The transport of the served page: the same page script as in the
// window, with the window's message handler replaced by requests to the
// server that served the page. Every request carries the page's token.
(() => {
  "use strict";
  const token = new URLSearchParams(location.search).get("token") || "";
  const shown = () => {
    document.documentElement.dataset.frames = String(Number(document.documentElement.dataset.frames || 0) + 1);
  };
  // One request at a time: each answer holds the patches from the one
  // before it, so they must be applied in the order the server made them.
  let queue = Promise.resolve();
  const exchange = (path, init) => {
    queue = queue.then(() =>
      fetch(path + "?token=" + encodeURIComponent(token), Object.assign({cache: "no-store"}, init))
        .then((answer) => {
          if (!answer.ok) throw new Error(path + ": " + answer.status);
          return answer.text();
        })
        .then((patches) => {
          if (patches !== "[]") { window.tarnel.apply(patches); shown(); }
        }))
      .catch((error) => console.error(String(error)));
    return queue;
  };
  // The page script asks here for its pictures, by their number.
  Object.defineProperty(window, "tarnelImageAddress", {
    value: (name) => "/image/" + name + "?token=" + encodeURIComponent(token),
  });
  window.webkit = Object.freeze({messageHandlers: Object.freeze({tarnel: Object.freeze({
    postMessage(message) { exchange("/event", {method: "POST", body: message}); },
  })})});
  // Work that ends on its own (a look) changes the view between events.
  const follow = () => exchange("/patches").then(() => setTimeout(follow, 250));
  document.addEventListener("DOMContentLoaded", () => exchange("/frame").then(follow));
})();
