// e2e_console: the sandbox console in headless Chromium while the Linux till pays. The page
// must show each request (operation, checks, secrets as ***), set a fault switch by a click
// that the next payment meets, show request texts as text, never as markup, and its own
// context must not change the sandbox without the control header.
//   node console_e2e.js --sandbox SANDBOX --till TILL --port PORT
'use strict';

const assert = require('node:assert/strict');
const h = require('./harness');

const kNickname = '<img src=x onerror=window.__xss=1>';
const kLogin = '{\\"phone\\":\\"13800000000\\",\\"psw\\":\\"corvane-demo\\"}';
const kMemberScript = [
  `set login="${kLogin}"`,
  'GetTokenEx loginData=${login} => result=1',
  'SetTokenEx accessToken=${accessTokenOut} refreshToken=${refreshTokenOut} ' +
      'apiKey=${apiKeyOut} expiresInText=${expiresInOut} => result=1',
  'GetMemberInfo openId=oXss0001 => result=1 outText~=oXss0001',
  '',
].join('\n');

let passed = 0;
async function step(name, body) {
  await body();
  passed += 1;
  console.log('console_e2e: ok: ' + name);
}

// The log entries on the page, newest first, as plain data.
function entries(page) {
  return page.$$eval(
      '#log .entry',
      (nodes) => nodes.map(
          (node) => ({
            operation: node.querySelector('.operation').textContent,
            fault: node.querySelector('.fault')?.textContent ?? '',
            checks: [...node.querySelectorAll('.check')].map((check) => check.textContent),
            message: node.querySelector('.message pre').textContent,
            reply: node.querySelector('.reply pre').textContent,
          })));
}

// Waits until the page shows a log entry for which `test` holds, and returns it.
async function entryWhere(page, description, test) {
  const deadline = Date.now() + h.kTimeoutMs;
  for (;;) {
    const shown = await entries(page);
    const found = shown.find(test);
    if (found) return found;
    if (Date.now() > deadline) throw new Error('no log entry on the page: ' + description);
    await page.waitForFunction(
        (count) => document.querySelectorAll('#log .entry').length > count, {timeout: h.kTimeoutMs},
        shown.length);
  }
}

async function main() {
  const args = h.parseArgs(['sandbox', 'till', 'port']);
  const origin = 'http://127.0.0.1:' + args.port;
  let sandbox, browser;
  try {
    sandbox = await h.startSandbox(args.sandbox, args.port, ['--member', 'oXss0001=' + kNickname]);
    browser = await h.launchBrowser();
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('console', (message) => {
      // The refusals this test asks for show as failed loads; anything else (a script the
      // policy blocked, say) is a fault of the page.
      if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
        problems.push(message.text());
      }
    });

    await step('the page is served as HTML under a strict policy', async () => {
      const response = await page.goto(origin + '/_sandbox/');
      const headers = response.headers();
      assert.equal(response.status(), 200);
      assert.equal(headers['content-type'], 'text/html; charset=utf-8');
      assert.equal(headers['x-content-type-options'], 'nosniff');
      assert.match(headers['content-security-policy'], /default-src 'none'/);
      assert.match(headers['content-security-policy'], /script-src 'self'/);
      // The script ran under that policy: it filled the operations from the sandbox.
      await page.waitForSelector(
          '#fault-operation option[value="RequestMicroPay"]', {timeout: h.kTimeoutMs});
    });

    await step('a payment shows with its checks and its secrets masked', async () => {
      const till = await h.pay(args.till, 'C1' + Date.now());
      assert.equal(till.code, 0, till.stdout + till.stderr);
      assert.equal(till.last, 'paid');
      const entry = await entryWhere(
          page, 'RequestMicroPay', (entry) => entry.operation === 'RequestMicroPay');
      assert.equal(entry.fault, '');
      for (const check of ['signature', 'decrypt', 'accessToken', 'custServiceID']) {
        assert.ok(entry.checks.includes(check + ' ✓'), check + ' in ' + entry.checks);
      }
      assert.ok(entry.checks.every((check) => check.endsWith('✓')), entry.checks.join());
      const message = JSON.parse(entry.message);
      assert.equal(message.accessToken, '***');
      assert.equal(message.authCode, '***');
      assert.equal(message.totalFee, '0.01');
      assert.equal(JSON.parse(entry.reply).status, '0');
      const login =
          await entryWhere(page, 'GetAccessToken', (entry) => entry.operation === 'GetAccessToken');
      const reply = JSON.parse(login.reply);
      assert.equal(reply.accessToken, '***');
      assert.equal(reply.apiKey, '***');
      assert.equal(reply.refreshToken, '***');
      const text = await page.evaluate(() => document.body.innerText);
      assert.doesNotMatch(text, /AT[A-Za-z0-9]{30}|130000000000000001|corvane-demo/);
    });

    await step('a fault switch set by a click breaks the next payment', async () => {
      await h.setFaultByClicks(page, 'RequestMicroPay', 'drop-reply', '1');
      const faults = await (await fetch(origin + '/_sandbox/faults')).json();
      assert.deepEqual(faults.faults.map((rule) => rule.rule), ['RequestMicroPay=drop-reply*1']);

      const tradeNo = 'C2' + Date.now();
      const till = await h.pay(args.till, tradeNo);
      assert.equal(till.code, 0, till.stdout + till.stderr);
      assert.equal(till.last, 'paid');  // its reply was lost, so the till queried
      const dropped = await entryWhere(
          page, 'the dropped payment',
          (entry) => entry.operation === 'RequestMicroPay' && entry.fault === 'fault: drop-reply');
      assert.equal(JSON.parse(dropped.message).tradeNo, tradeNo);
      await entryWhere(page, 'the query after it', (entry) => entry.operation === 'QueryPayStatus');
      await page.waitForFunction(
          () => document.querySelectorAll('#faults li').length === 0, {timeout: h.kTimeoutMs});
      await page.waitForFunction(
          (tradeNo) => [...document.querySelectorAll('#world-payments tbody tr')].some(
              (row) =>
                  row.cells[0].textContent === tradeNo && row.cells[2].textContent === 'Success'),
          {timeout: h.kTimeoutMs}, tradeNo);
    });

    await step('a refused rule shows why; the switches clear by a click', async () => {
      await page.select('#fault-kind', 'delay');
      await page.click('#fault-value', {clickCount: 3});
      await page.type('#fault-value', '0');
      await page.click('#fault-set');
      await page.waitForFunction(
          () => document.getElementById('fault-error').textContent.includes('delay'),
          {timeout: h.kTimeoutMs});
      await h.setFaultByClicks(page, 'QueryPayStatus', 'http', 'all', '503');
      await page.click('#fault-clear');
      await page.waitForFunction(
          () => document.querySelectorAll('#faults li').length === 0, {timeout: h.kTimeoutMs});
      const faults = await (await fetch(origin + '/_sandbox/faults')).json();
      assert.deepEqual(faults.faults, []);
      assert.equal(await page.$eval('#fault-error', (node) => node.textContent), '');
    });

    await step('a nickname of markup shows as its characters', async () => {
      const till = await h.runTill(args.till, ['run'], kMemberScript);
      assert.equal(till.code, 0, till.stdout + till.stderr);
      await page.waitForFunction(
          (nickname) => [...document.querySelectorAll('#world-members td')].some(
              (cell) => cell.textContent === nickname),
          {timeout: h.kTimeoutMs}, kNickname);
      const entry =
          await entryWhere(page, 'GetMemberInfo', (entry) => entry.operation === 'GetMemberInfo');
      assert.equal(JSON.parse(entry.reply).nickname, kNickname);
      assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
      assert.equal(await page.evaluate(() => typeof window.__xss), 'undefined');
    });

    await step('a change from the page without the header is refused', async () => {
      const statuses = await page.evaluate(async () => {
        const post = await fetch('/_sandbox/faults', {
          method: 'POST',
          headers: {'Content-Type': 'application/json'},
          body: JSON.stringify({fault: 'RequestMicroPay=reset'}),
        });
        const clear = await fetch('/_sandbox/faults', {method: 'DELETE'});
        const rules = (await (await fetch('/_sandbox/faults')).json()).faults.length;
        return [post.status, clear.status, rules];
      });
      assert.deepEqual(statuses, [403, 403, 0]);
    });

    assert.deepEqual(problems, [], 'errors in the page');
  } finally {
    if (browser) await browser.close();
    await h.stopSandbox(sandbox);
  }
  console.log(`console_e2e: ${passed} passed, 0 failed`);
}

main().catch((error) => {
  console.error('console_e2e: FAILED after ' + passed + ' steps: ' + (error.stack || error));
  process.exit(1);
});
