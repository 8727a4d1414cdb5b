// Drives the update banner in a page with a stub bridge and reports what it saw.
(function () {
  var out = [];
  var check = function (name, ok, detail) { out.push({name: name, ok: !!ok, detail: String(detail)}); };
  var handlers = window.__stub.handlers, invoked = window.__stub.invoked;
  var fire = window.__fire;
  var q = function () { return document.getElementById('qim-update-banner'); };
  var wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  var frame = function () { return new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); }); };

  (async function () {
    check('guard set', window.__qimUpdateBanner === true, window.__qimUpdateBanner);
    check('subscribed in order', JSON.stringify(window.__stub.listened) ===
          JSON.stringify(['update-available', 'update-progress', 'update-downloaded']), window.__stub.listened);
    // A second run of the script in the same document does nothing.
    window.__runBannerAgain();
    check('second run subscribes nothing', window.__stub.listened.length === 3, window.__stub.listened.length);

    check('no banner before an update', q() === null, q());
    fire('update-progress', {percent: 5});
    fire('update-available', {version: '1.2.0', current_version: '0.1.39', notes: ''});
    var b = q();
    check('banner built', b !== null, b);
    check('banner is the last child of body', b && document.body.lastElementChild === b, '');
    check('banner starts below', b && b.style.transform === 'translateY(100%)', b && b.style.transform);
    var left = b.children[0], right = b.children[1];
    check('left part has two spans without notes', left.children.length === 2, left.children.length);
    check('arrow', left.children[0].textContent === '\u2B06', left.children[0].textContent);
    check('label text', left.children[1].textContent === 'Обновление доступно: v1.2.0', left.children[1].textContent);
    check('version in strong', left.children[1].querySelector('strong').textContent === 'v1.2.0', '');
    var later = right.children[0], update = right.children[1];
    check('buttons', later.textContent === 'Позже' && update.textContent === 'Обновить',
          later.textContent + '|' + update.textContent);
    await frame();
    check('slides in', b.style.transform === 'translateY(0px)' || b.style.transform === 'translateY(0)', b.style.transform);

    fire('update-available', {version: '9.9.9', notes: ''});
    check('second update-available changes nothing', document.querySelectorAll('#qim-update-banner').length === 1 &&
          q().textContent.indexOf('9.9.9') < 0, q().textContent);

    update.dispatchEvent(new MouseEvent('mouseenter'));
    check('update hover', update.style.background.indexOf('rgb(6, 182, 212)') >= 0 || update.style.background === '#06b6d4', update.style.background);
    update.dispatchEvent(new MouseEvent('mouseleave'));
    later.dispatchEvent(new MouseEvent('mouseenter'));
    check('later hover', later.style.color === 'rgb(224, 242, 254)', later.style.color);
    later.dispatchEvent(new MouseEvent('mouseleave'));

    fire('update-progress', {percent: 7});
    check('progress before click ignored', update.textContent === 'Обновить', update.textContent);
    update.click();
    check('click starts the download', JSON.stringify(invoked) === '["download_and_install_update"]', invoked);
    check('downloading state', update.textContent === 'Скачивание...' && update.disabled && update.style.opacity === '0.6',
          update.textContent + update.disabled + update.style.opacity);
    var seen = [];
    [10, 55, 100].forEach(function (p) { fire('update-progress', {percent: p}); seen.push(update.textContent); });
    check('progress texts', JSON.stringify(seen) === JSON.stringify(['Скачивание 10%', 'Скачивание 55%', 'Скачивание 100%']), seen);
    check('later untouched', later.textContent === 'Позже' && !later.disabled, later.textContent);
    fire('update-downloaded', null);
    check('install offered', update.textContent === 'Установить и перезапустить' && !update.disabled && update.style.opacity === '1',
          update.textContent + update.disabled + update.style.opacity);
    update.click();
    check('restart invoked', invoked[invoked.length - 1] === 'restart_after_update' && invoked.length === 2, invoked);

    later.click();
    check('dismiss slides out', b.style.transform === 'translateY(100%)', b.style.transform);
    fire('update-available', {version: '1.3.0', notes: '<b>x</b>'});
    check('no new banner within 300 ms', q() === b, '');
    await wait(400);
    check('removed after 300 ms', q() === null, q());
    fire('update-available', {version: '1.3.0', notes: '<b>x</b>'});
    var nb = q();
    check('rebuilt after dismissal', nb !== null && nb !== b, nb);
    var notes = nb.children[0].children[2];
    check('notes shown as text', notes && notes.textContent === '<b>x</b>' && notes.children.length === 0, notes && notes.innerHTML);
    nb.children[1].children[0].click();
    await wait(400);
    fire('update-available', {version: '1.4.0'});
    var mb = q();
    check('missing notes', mb !== null && mb !== nb && mb.children[0].children.length === 2 &&
          mb.children[0].textContent === '\u2B06Обновление доступно: v1.4.0', mb && mb.children[0].innerHTML);

    window.webkit.messageHandlers.result.postMessage(JSON.stringify(out));
  })().catch(function (e) {
    check('no exception', false, e && e.stack);
    window.webkit.messageHandlers.result.postMessage(JSON.stringify(out));
  });
})();
