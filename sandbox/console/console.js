// The sandbox console: polls the request log, the world and the fault switches, and sets
// and clears switches. Every text that came with a request goes into the page through
// textContent, never as markup, so a nickname like <img onerror=...> shows as written.
'use strict';

const kPollMs = 1000;
const kMostEntries = 1000;  // as many lines as the sandbox's ring keeps at most
let lastSeq = 0;

// An element with a class and a text, or with children.
function el(tag, className, content) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (Array.isArray(content)) {
    node.append(...content);
  } else if (content !== undefined) {
    node.textContent = String(content);
  }
  return node;
}

async function getJson(path) {
  const response = await fetch(path, {cache: 'no-store'});
  if (!response.ok) throw new Error(path + ': HTTP ' + response.status);
  return response.json();
}

// A change: the sandbox takes it only with this header, which a page of another site cannot
// add without a preflight the sandbox never grants.
async function change(method, path, body) {
  const response = await fetch(path, {
    method,
    headers: {'X-Sandbox-Control': '1', 'Content-Type': 'application/json'},
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(answer.error || 'HTTP ' + response.status);
  return answer;
}

// Compact, so an entry takes a few lines; the page wraps it.
function compact(value) {
  return JSON.stringify(value);
}

function checkList(checks) {
  return Object.entries(checks || {})
      .map(
          ([name, outcome]) => outcome === 'ok' ?
              el('span', 'check ok', name + ' ✓') :
              el('span', 'check failed', name + ' ✗ ' + outcome));
}

function logEntry(line) {
  const head = el('div', 'head', [
    el('span', 'time', line.time),
    el('span', 'operation', line.operation || line.method + ' ' + line.target),
  ]);
  if (line.fault) head.append(el('span', 'fault', 'fault: ' + line.fault));
  const bodies = el('div', 'bodies', [
    el('div', 'message',
       [el('strong', '', 'message'), el('pre', '', compact(line.message ?? null))]),
    el('div', 'reply', [el('strong', '', 'reply'), el('pre', '', compact(line.reply ?? null))]),
  ]);
  const entry = el('li', 'entry', [head, el('div', 'checks', checkList(line.checks)), bodies]);
  entry.dataset.seq = line.seq;
  return entry;
}

async function pollLog() {
  const answer = await getJson('/_sandbox/log?after=' + lastSeq);
  const log = document.getElementById('log');
  if (answer.last < lastSeq) log.replaceChildren();  // a new sandbox: start again
  for (const line of answer.lines) log.prepend(logEntry(line));
  while (log.children.length > kMostEntries) log.lastElementChild.remove();
  lastSeq = answer.last;
}

// The world's tables: caption, key in /_sandbox/state, and the columns shown, by their keys.
const kWorld = [
  [
    'Payments', 'payments',
    ['tradeNo', 'channel', 'payStatus', 'totalFee', 'refundedFee', 'transactionId']
  ],
  ['Refunds', 'refunds', ['tradeNo', 'refundNo', 'refundFee']],
  ['Coupons used', 'couponsUsed', ['cardId', 'code', 'openId']],
  [
    'Members', 'members',
    ['openId', 'nickname', 'phone', 'cardId', 'tagIdList', 'balance', 'consume', 'credit']
  ],
];

function cell(value) {
  return el('td', '', Array.isArray(value) ? value.join(', ') : value ?? '');
}

function table(caption, key, columns, rows) {
  const head = el('tr', '', columns.map((column) => el('th', '', column)));
  const body = rows.map((row) => el('tr', '', columns.map((column) => cell(row[column]))));
  const result = el('table', '', [
    el('caption', '', caption + ' (' + rows.length + ')'), el('thead', '', [head]),
    el('tbody', '', body)
  ]);
  result.id = 'world-' + key;
  return result;
}

async function pollWorld() {
  const world = await getJson('/_sandbox/state');
  document.getElementById('world-tables')
      .replaceChildren(
          ...kWorld.map(([caption, key, columns]) => table(caption, key, columns, world[key])));
}

function showFaults(answer) {
  document.getElementById('faults').replaceChildren(
      ...answer.faults.map((rule) => el('li', 'rule', rule.rule)));
  const select = document.getElementById('fault-operation');
  if (select.options.length === 0) {
    select.append(...answer.operations.map((name) => new Option(name, name)));
    select.value = 'RequestMicroPay';
  }
}

async function pollFaults() {
  showFaults(await getJson('/_sandbox/faults'));
}

async function poll() {
  const status = document.getElementById('status');
  try {
    await Promise.all([pollLog(), pollWorld(), pollFaults()]);
    status.textContent = 'live · ' + lastSeq + ' requests';
  } catch (error) {
    status.textContent = 'sandbox unreachable: ' + error.message;
  }
  setTimeout(poll, kPollMs);
}

// Runs a change of the switches and shows its outcome or its refusal.
async function changeFaults(method, body) {
  const error = document.getElementById('fault-error');
  try {
    showFaults(await change(method, '/_sandbox/faults', body));
    error.textContent = '';
  } catch (failure) {
    error.textContent = failure.message;
  }
}

function faultRule() {
  const kind = document.getElementById('fault-kind').value;
  const value = document.getElementById('fault-value').value.trim();
  const count = document.getElementById('fault-count').value.trim() || '1';
  const takesValue = kind === 'delay' || kind === 'http' || kind === 'status';
  return document.getElementById('fault-operation').value + '=' + kind +
      (takesValue ? ':' + value : '') + '*' + count;
}

document.getElementById('fault-form').addEventListener('submit', (event) => {
  event.preventDefault();
  changeFaults('POST', {fault: faultRule()});
});
document.getElementById('fault-clear').addEventListener('click', () => changeFaults('DELETE'));
poll();
