"use strict";
// Every 10 s the page is read again and its main part swapped in.
setInterval(function () {
  fetch(location.pathname, { cache: "no-store" })
    .then(function (reply) {
      return reply.ok ? reply.text() : Promise.reject(reply.status);
    })
    .then(function (text) {
      var fresh = new DOMParser().parseFromString(text, "text/html").getElementById("page");
      var shown = document.getElementById("page");
      if (!fresh || !shown) return;
      fresh.dataset.refreshed = String(Number(shown.dataset.refreshed || 0) + 1);
      shown.replaceWith(fresh);
    })
    .catch(function () {});
}, 10000);
