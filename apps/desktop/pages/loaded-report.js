(function() {
  try {
    var ipc = window.__qimShell;
    // The shell's optional global object; this shell defines none.
    var api = window.__qimShellGlobal;
    var sent = null;
    // A failed load leaves the engine's about:blank stand-in, which is no page of the service.
    if (location.protocol === 'about:') ipc = api = null;
    if (ipc) sent = ipc.invoke('page_loaded', {});
    else if (api && api.invoke) sent = api.invoke('page_loaded');
    if (sent && sent.catch) sent.catch(function() {});
  } catch (e) {}
  var path = window.location.pathname;
  if (path === '/' || path === '' || path === '/app' || path === '/app/') {
    var target = '/auth';
    try {
      var token = window.localStorage.getItem('qim_token');
      if (token && token.length > 10) target = '/app/home';
    } catch (e) {}
    window.location.replace(window.location.origin + target);
  }
})();
