/*
 * Holds the records page as three string constants: the markup, its style sheet and its script.
 * The markup starts almost empty; the script finds its elements by id, fetches JSON from the API
 * and fills them in, giving each record its outcome as a class name that the style sheet colours.
 * The ids, class names and outcome names are therefore shared by the three texts and have to
 * change together. On load the script asks for the guest summary and for the employee's own
 * records separately, and the second answer decides whether the sign-in form or the employee's
 * list is shown.
 */
#include "internal/vpnservice/records_page_assets.h"

namespace vpnservice {

// Script and style are linked, not written inline, because the page's Content-Security-Policy
// refuses inline ones; the tests search this text for inline forms. The heads of the hours table
// must keep the order in which the script appends its cells: total, admitted, refused, throttled,
// none. The one hour and the 15 minutes named in the texts repeat the defaults of
// RecordsPageSettings and do not follow a changed setting. The literal ends at its closing
// delimiter, so that sequence can't occur within the page. A namespace-scope const is internal to
// its file unless declared extern first, so the include above has to stay.
const std::string_view kPageHtml = R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="same-origin">
<title>准入记录 · 岚栖数码 VPN</title>
<link rel="stylesheet" href="/records/page.css">
<script src="/records/page.js" defer></script>
</head>
<body>
<header class="top">
  <h1>岚栖数码 VPN 准入记录</h1>
  <p>服务器记录每次准入的实际来源 IP，记录仅保留最近 1 小时。游客只能看到脱敏摘要；员工登录后可查看自己的完整准入记录。</p>
</header>
<main>
  <section class="card" id="summary" aria-labelledby="summary-title">
    <div class="head">
      <h2 id="summary-title">最近 1 小时摘要</h2>
      <button type="button" class="quiet" id="refresh">刷新</button>
    </div>
    <p class="note" id="summary-span">正在读取…</p>
    <ul class="counts" id="counts"></ul>
    <table class="hours">
      <caption>按小时统计</caption>
      <thead><tr><th scope="col">时段</th><th scope="col">总计</th><th scope="col">成功</th><th scope="col">拒绝</th><th scope="col">限流</th><th scope="col">未完成</th></tr></thead>
      <tbody id="hours"></tbody>
    </table>
    <h3>脱敏记录</h3>
    <p class="note">来源地址只显示所在网段（IPv4 /24，IPv6 /48），主机名和用户名只显示首字符，不显示员工工号。</p>
    <ol class="records" id="guest-records"></ol>
    <p class="empty" id="guest-empty" hidden>最近 1 小时没有准入记录。</p>
  </section>

  <section class="card" id="account" aria-labelledby="account-title">
    <h2 id="account-title">我的完整记录</h2>
    <form id="signin-form" method="post" action="/api/vpn/records/signin">
      <p class="note">用准入时的员工工号和密码登录，可查看本人最近 1 小时的全部记录（包括用你的工号失败的尝试）。登录 15 分钟后自动失效。</p>
      <label for="emp-no">员工工号</label>
      <input id="emp-no" name="emp_no" autocomplete="username" autocapitalize="off" spellcheck="false" maxlength="64" required>
      <label for="password">密码</label>
      <input id="password" name="password" type="password" autocomplete="current-password" maxlength="1024" required>
      <button type="submit" id="signin">登录</button>
      <p class="message" id="signin-message" role="alert" hidden></p>
    </form>
    <div id="own" hidden>
      <div class="head">
        <p class="who" id="own-who"></p>
        <button type="button" class="quiet" id="signout">退出登录</button>
      </div>
      <ol class="records" id="own-records"></ol>
      <p class="empty" id="own-empty" hidden>最近 1 小时没有你的准入记录。</p>
    </div>
  </section>
</main>
<noscript><p class="card">此页面需要启用 JavaScript。</p></noscript>
</body>
</html>
)html";

// Colours are custom properties, so the dark scheme redefines only those. The [hidden] rule needs
// its !important: the script shows and hides the form through the hidden attribute, and the later
// "form { display: grid; }" would otherwise override the browser's own rule and keep the form
// visible. A record with outcome none has no border rule of its own and keeps the --none colour
// set in .record. The five columns of .counts match the five entries of countNames in the script.
// Device texts can be long and unbroken, hence overflow-wrap on dd.
const std::string_view kPageCss = R"css(:root {
  color-scheme: light dark;
  --bg: #f3f5f8; --card: #fff; --text: #1d2330; --muted: #5b6475; --line: #dde2ea;
  --accent: #1f5fbf; --ok: #1d7a46; --bad: #b3261e; --warn: #9a5b00; --none: #5b6475;
}
@media (prefers-color-scheme: dark) {
  :root { --bg: #14171c; --card: #1e2229; --text: #e6e9ef; --muted: #a2aaba; --line: #343a45;
          --accent: #7fb0ff; --ok: #6fcf97; --bad: #ff8a80; --warn: #f2c266; --none: #a2aaba; }
}
* { box-sizing: border-box; }
[hidden] { display: none !important; }
body { margin: 0; background: var(--bg); color: var(--text); line-height: 1.6;
       font-family: system-ui, -apple-system, "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei",
                    "Noto Sans CJK SC", "WenQuanYi Micro Hei", sans-serif; }
.top { padding: 20px 16px 4px; max-width: 880px; margin: 0 auto; }
.top h1 { margin: 0 0 6px; font-size: 1.45rem; }
.top p { margin: 0; color: var(--muted); font-size: .95rem; }
main { max-width: 880px; margin: 0 auto; padding: 8px 12px 32px; }
.card { background: var(--card); border: 1px solid var(--line); border-radius: 12px;
        padding: 16px; margin: 12px 0; }
h2 { font-size: 1.15rem; margin: 0; }
h3 { font-size: 1rem; margin: 18px 0 4px; }
.head { display: flex; align-items: center; justify-content: space-between; gap: 12px; flex-wrap: wrap; }
.note { color: var(--muted); font-size: .9rem; margin: 6px 0; }
.counts { list-style: none; padding: 0; margin: 12px 0; display: grid; gap: 8px;
          grid-template-columns: repeat(5, minmax(0, 1fr)); }
.counts li { border: 1px solid var(--line); border-radius: 10px; padding: 8px 10px; }
.counts .n { display: block; font-size: 1.5rem; font-weight: 600; }
.counts .label { color: var(--muted); font-size: .85rem; }
table.hours { width: 100%; border-collapse: collapse; font-size: .92rem; margin: 8px 0; }
table.hours caption { text-align: left; color: var(--muted); font-size: .9rem; padding-bottom: 4px; }
table.hours th, table.hours td { border-bottom: 1px solid var(--line); padding: 6px 4px; text-align: right; }
table.hours th:first-child, table.hours td:first-child { text-align: left; }
.records { list-style: none; padding: 0; margin: 8px 0; display: grid; gap: 10px; }
.record { border: 1px solid var(--line); border-left: 4px solid var(--none); border-radius: 10px; padding: 10px 12px; }
.record.admitted { border-left-color: var(--ok); }
.record.refused { border-left-color: var(--bad); }
.record.throttled { border-left-color: var(--warn); }
.record .line { display: flex; justify-content: space-between; gap: 8px; flex-wrap: wrap; }
.badge { font-weight: 600; }
.admitted .badge { color: var(--ok); }
.refused .badge { color: var(--bad); }
.throttled .badge { color: var(--warn); }
.none .badge { color: var(--none); }
.record time { color: var(--muted); font-variant-numeric: tabular-nums; }
.record dl { display: grid; grid-template-columns: max-content 1fr; gap: 2px 12px; margin: 6px 0 0; font-size: .92rem; }
.record dt { color: var(--muted); }
.record dd { margin: 0; overflow-wrap: anywhere; }
form { display: grid; gap: 6px; max-width: 420px; }
label { font-size: .92rem; margin-top: 6px; }
input { font: inherit; padding: 10px 12px; border: 1px solid var(--line); border-radius: 8px;
        background: var(--bg); color: var(--text); width: 100%; }
input:focus { outline: 2px solid var(--accent); outline-offset: 1px; }
button { font: inherit; cursor: pointer; border-radius: 8px; padding: 10px 16px; border: 1px solid var(--accent);
         background: var(--accent); color: #fff; margin-top: 10px; }
button.quiet { background: transparent; color: var(--accent); padding: 6px 12px; margin: 0; }
button:disabled { opacity: .6; cursor: wait; }
.message { color: var(--bad); margin: 8px 0 0; font-weight: 600; }
.who { margin: 0; font-weight: 600; }
.empty { color: var(--muted); }
@media (max-width: 480px) {
  .top h1 { font-size: 1.2rem; }
  .card { padding: 12px; border-radius: 10px; }
  table.hours { font-size: .85rem; }
  .counts { gap: 4px; }
  .counts li { padding: 6px; }
  .counts .n { font-size: 1.2rem; }
  .counts .label { font-size: .75rem; }
}
)css";

// call() turns an unreadable JSON body into {}, so callers go by the status and fall back to a
// text of their own; it still rejects when the fetch itself fails. A URLSearchParams body makes
// the browser send the form content type that sign-in accepts. The password field is emptied
// before the request goes out, and the employee number is trimmed but the password is not.
// loadOwn() treats 401 as the ordinary state of a guest and shows no message, unlike other
// failures. masked() adds an ellipsis to the first character the server sends: "W" becomes "W…",
// an empty name "—".
const std::string_view kPageJs = R"js('use strict';
// Builds the records page from the JSON API. Every text that comes from a
// record goes into the page through textContent only.
(function () {
  const outcomeNames = { admitted: '准入成功', refused: '被拒绝', throttled: '已限流', none: '未完成登录' };
  const countNames = [['total', '总计'], ['admitted', '准入成功'], ['refused', '被拒绝'],
                      ['throttled', '已限流'], ['none', '未完成']];

  const hourFormat = { month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' };

  function byId(id) { return document.getElementById(id); }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = String(text);
    return node;
  }

  function localTime(text, options) {
    const date = new Date(text);
    if (isNaN(date.getTime())) return String(text);
    return date.toLocaleString('zh-CN', Object.assign({ hour12: false }, options || {}));
  }

  async function call(url, options) {
    const response = await fetch(url, Object.assign({
      credentials: 'same-origin', cache: 'no-store', headers: { Accept: 'application/json' },
    }, options || {}));
    let body = {};
    try { body = await response.json(); } catch (error) { body = {}; }
    return { status: response.status, body: body };
  }

  function masked(first) { return first ? first + '…' : '—'; }

  function recordItem(record, full) {
    const item = element('li', 'record ' + record.outcome);
    const line = element('div', 'line');
    line.append(element('span', 'badge', outcomeNames[record.outcome] || record.outcome),
                element('time', '', localTime(record.time)));
    item.append(line);
    const list = element('dl');
    const add = function (name, value) {
      list.append(element('dt', '', name), element('dd', '', value === '' ? '—' : value));
    };
    const device = record.device || {};
    if (full) {
      add('来源 IP', record.address);
      add('员工工号', record.emp_no);
      if (record.reason) add('原因', record.reason);
      add('系统 / 架构', device.os + ' / ' + device.arch);
      add('主机名', device.hostname);
      add('用户名', device.username);
      add('显示名', device.name);
      add('UID / GID', device.uid + ' / ' + device.gid);
      add('系统版本', device.uname);
    } else {
      add('来源网段', record.network);
      add('系统 / 架构', device.os + ' / ' + device.arch);
      add('主机名', masked(device.hostname));
      add('用户名', masked(device.username));
    }
    item.append(list);
    return item;
  }

  function showRecords(listId, emptyId, records, full) {
    const list = byId(listId);
    list.replaceChildren(...records.map(function (record) { return recordItem(record, full); }));
    byId(emptyId).hidden = records.length > 0;
  }

  async function loadSummary() {
    const span = byId('summary-span');
    try {
      const answer = await call('/api/vpn/records');
      if (answer.status !== 200) {
        span.textContent = answer.body.message || '读取摘要失败（' + answer.status + '）';
        return;
      }
      const view = answer.body;
      span.textContent = localTime(view.since) + ' 至 ' + localTime(view.until);
      byId('counts').replaceChildren(...countNames.map(function (pair) {
        const item = element('li', 'count ' + pair[0]);
        item.append(element('span', 'n', view.counts[pair[0]]), element('span', 'label', pair[1]));
        return item;
      }));
      byId('hours').replaceChildren(...view.hours.map(function (hour) {
        const row = element('tr');
        row.append(element('td', '', localTime(hour.hour, hourFormat) + ' 起'));
        ['total', 'admitted', 'refused', 'throttled', 'none'].forEach(function (name) {
          row.append(element('td', '', hour[name]));
        });
        return row;
      }));
      showRecords('guest-records', 'guest-empty', view.records, false);
    } catch (error) {
      span.textContent = '无法连接服务，请稍后再试';
    }
  }

  function showSignedOut(text) {
    byId('own').hidden = true;
    byId('own-records').replaceChildren();
    byId('signin-form').hidden = false;
    const message = byId('signin-message');
    message.textContent = text || '';
    message.hidden = !text;
  }

  async function loadOwn() {
    const answer = await call('/api/vpn/records/mine');
    if (answer.status !== 200) {
      showSignedOut(answer.status === 401 ? '' : (answer.body.message || '读取记录失败'));
      return;
    }
    const view = answer.body;
    byId('signin-form').hidden = true;
    byId('own').hidden = false;
    const who = [view.name, view.emp_no, view.department].filter(Boolean).join(' · ');
    byId('own-who').textContent = who + '（最近 1 小时 ' + view.records.length + ' 条）';
    showRecords('own-records', 'own-empty', view.records, true);
  }

  async function signIn(event) {
    event.preventDefault();
    const button = byId('signin');
    const password = byId('password');
    button.disabled = true;
    showSignedOut('');
    try {
      const body = new URLSearchParams({ emp_no: byId('emp-no').value.trim(), password: password.value });
      password.value = '';
      const answer = await call('/api/vpn/records/signin', { method: 'POST', body: body });
      if (answer.status === 200) {
        await loadOwn();
      } else {
        showSignedOut(answer.body.message || '登录失败（' + answer.status + '）');
      }
    } catch (error) {
      showSignedOut('无法连接服务，请稍后再试');
    } finally {
      button.disabled = false;
    }
  }

  async function signOut() {
    try {
      await call('/api/vpn/records/signout', { method: 'POST' });
    } finally {
      showSignedOut('');
    }
  }

  document.addEventListener('DOMContentLoaded', function () {
    byId('signin-form').addEventListener('submit', signIn);
    byId('signout').addEventListener('click', signOut);
    byId('refresh').addEventListener('click', function () { loadSummary(); loadOwn(); });
    loadSummary();
    loadOwn().catch(function () { showSignedOut(''); });
  });
})();
)js";

}  // namespace vpnservice
