'use strict';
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

  function showAdmissionsMessage(text, done) {
    const message = byId('admissions-message');
    message.textContent = text || '';
    message.className = done ? 'message done' : 'message';
    message.hidden = !text;
  }

  function admissionItem(admission) {
    const item = element('li', 'record admission');
    const line = element('div', 'line');
    const end = element('button', 'quiet', '结束准入');
    end.type = 'button';
    end.addEventListener('click', function () { endAdmission(admission.address, end); });
    line.append(element('span', 'address', admission.address), end);
    item.append(line);
    const list = element('dl');
    list.append(element('dt', '', '获准时间'), element('dd', '', localTime(admission.since)),
                element('dt', '', '有效期至'), element('dd', '', localTime(admission.until)));
    item.append(list);
    return item;
  }

  async function loadAdmissions() {
    const answer = await call('/api/vpn/admissions/mine');
    if (answer.status !== 200) {
      showAdmissionsMessage(answer.body.message || '读取准入失败（' + answer.status + '）');
      return;
    }
    const admissions = answer.body.admissions;
    byId('own-admissions').replaceChildren(...admissions.map(admissionItem));
    byId('admissions-empty').hidden = admissions.length > 0;
  }

  async function endAdmission(address, button) {
    button.disabled = true;
    try {
      const answer = await call('/api/vpn/admissions/end?address=' + encodeURIComponent(address),
                                { method: 'POST' });
      showAdmissionsMessage(answer.body.message || '结束准入失败（' + answer.status + '）',
                            answer.status === 200);
      await loadAdmissions();
    } catch (error) {
      showAdmissionsMessage('无法连接服务，请稍后再试');
    } finally {
      button.disabled = false;
    }
  }

  function showSignedOut(text) {
    byId('own').hidden = true;
    byId('own-records').replaceChildren();
    byId('own-admissions').replaceChildren();
    showAdmissionsMessage('');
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
    await loadAdmissions();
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
