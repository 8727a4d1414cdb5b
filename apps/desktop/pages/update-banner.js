(function () {
  try {
    if (window.__qimUpdateBanner) return;
    window.__qimUpdateBanner = true;
    // The shell's optional global object with `listen` and `invoke`; this shell defines none.
    var bridge = window.__qimShellGlobal;
    if (!bridge) return;
    var listen = bridge.listen;
    var invoke = bridge.invoke;
    var banner = null;
    if (!listen) return;

    var call = function (name) {
      try {
        var p = invoke && invoke.call(bridge, name);
        if (p && typeof p.catch === 'function') p.catch(function () {});
      } catch (e) {}
    };
    var subscribe = function (name, handler) {
      try {
        var p = listen.call(bridge, name, handler);
        if (p && typeof p.catch === 'function') p.catch(function () {});
      } catch (e) {}
    };
    var el = function (tag, style, text) {
      var node = document.createElement(tag);
      if (style) node.setAttribute('style', style);
      if (text !== undefined) node.textContent = text;
      return node;
    };
    var hover = function (node, prop, over, out) {
      node.addEventListener('mouseenter', function () { node.style[prop] = over; });
      node.addEventListener('mouseleave', function () { node.style[prop] = out; });
    };

    var createBanner = function (version, notes) {
      if (banner !== null) return;
      var root = el('div',
        'position:fixed;bottom:0;left:0;right:0;z-index:99999;background:linear-gradient(135deg,rgba(34,211,238,0.12),rgba(34,211,238,0.06));border-top:1px solid rgba(34,211,238,0.2);backdrop-filter:blur(16px);padding:12px 20px;display:flex;align-items:center;justify-content:space-between;font-family:system-ui,sans-serif;font-size:14px;color:#e0f2fe;transform:translateY(100%);transition:transform 0.3s ease;');
      root.id = 'qim-update-banner';

      var left = el('div', 'display:flex;align-items:center;gap:12px;');
      left.appendChild(el('span', 'color:#22d3ee;font-size:16px;', '⬆'));
      var label = el('span', null, 'Обновление доступно: ');
      label.appendChild(el('strong', null, 'v' + version));
      left.appendChild(label);
      if (notes) {
        left.appendChild(el('span', 'color:rgba(148,163,184,0.5);font-size:12px;margin-left:4px;', notes));
      }

      var right = el('div', 'display:flex;align-items:center;gap:8px;');
      var btnLater = el('button',
        'background:transparent;color:rgba(148,163,184,0.6);border:1px solid rgba(148,163,184,0.15);border-radius:6px;padding:6px 12px;font-size:13px;cursor:pointer;transition:color 0.2s;',
        'Позже');
      var btnUpdate = el('button',
        'background:#22d3ee;color:#07080c;border:none;border-radius:6px;padding:6px 16px;font-size:13px;font-weight:600;cursor:pointer;transition:background 0.2s;',
        'Обновить');
      hover(btnUpdate, 'background', '#06b6d4', '#22d3ee');
      hover(btnLater, 'color', '#e0f2fe', 'rgba(148,163,184,0.6)');

      btnUpdate.onclick = function () {
        btnUpdate.textContent = 'Скачивание...';
        btnUpdate.disabled = true;
        btnUpdate.style.opacity = '0.6';
        call('download_and_install_update');
      };
      btnLater.onclick = function () {
        root.style.transform = 'translateY(100%)';
        setTimeout(function () {
          if (banner !== null) {
            if (banner.parentNode) banner.parentNode.removeChild(banner);
            banner = null;
          }
        }, 300);
      };

      right.appendChild(btnLater);
      right.appendChild(btnUpdate);
      root.appendChild(left);
      root.appendChild(right);
      root.__qimUpdateButton = btnUpdate;
      // Shown only once it is in the body: before the body exists the append throws and the next
      // update-available builds the banner again.
      document.body.appendChild(root);
      banner = root;
      requestAnimationFrame(function () { root.style.transform = 'translateY(0)'; });
    };

    subscribe('update-available', function (event) {
      var info = (event && event.payload) || {};
      createBanner(info.version, info.notes || '');
    });
    subscribe('update-progress', function (event) {
      if (banner === null) return;
      var btn = banner.__qimUpdateButton;
      if (!btn.disabled) return;
      var p = event && event.payload;
      btn.textContent = 'Скачивание ' + (p ? p.percent : '') + '%';
    });
    subscribe('update-downloaded', function () {
      if (banner === null) return;
      var btn = banner.__qimUpdateButton;
      btn.textContent = 'Установить и перезапустить';
      btn.disabled = false;
      btn.style.opacity = '1';
      btn.onclick = function () { call('restart_after_update'); };
    });
  } catch (e) {}
})();
