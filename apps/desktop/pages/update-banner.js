
(function() {
  if (window.__qimUpdateBanner) return;
  window.__qimUpdateBanner = true;
})();
