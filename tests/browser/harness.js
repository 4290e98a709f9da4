// What the console's browser scripts share: a sandbox of our own, the Linux till, and
// Debian's headless Chromium through puppeteer-core. Every wait is for a condition, with a
// time-out, never a fixed sleep.
'use strict';

const {spawn} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const kTimeoutMs = 20000;

// --name value pairs from the command line; the names in `required` must be there.
function parseArgs(required) {
  const args = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i + 1 < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const name of required) {
    if (!args[name]) throw new Error('missing --' + name + ' (needs ' + required.join(', ') + ')');
  }
  return args;
}

// Starts the sandbox on `port` and resolves once it says it listens; rejects when it exits
// first (the port is taken, say) or stays silent past the time-out.
function startSandbox(program, port, extraArgs = []) {
  const child = spawn(
      program, ['--port', String(port), ...extraArgs], {stdio: ['ignore', 'pipe', 'inherit']});
  return new Promise((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error('the sandbox did not listen on ' + port));
    }, kTimeoutMs);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (output.includes('corvane-sandbox listening on')) {
        clearTimeout(timer);
        resolve(child);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error('the sandbox exited (' + code + ') before it listened: ' + output));
    });
  });
}

function stopSandbox(child) {
  if (!child || child.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.removeAllListeners('exit');
    child.on('exit', resolve);
    child.kill('SIGTERM');
  });
}

// Runs the till with `args` (and `input` on stdin) in a folder of its own for the journal;
// the library's payment flow jumps its clock instead of waiting. Resolves with its exit status and output.
function runTill(program, args, input = '') {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-console-'));
  const child = spawn(path.resolve(program), args, {
    cwd: work,
    env: {...process.env, CORVANE_FLOW_CLOCK: 'jump'},
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  child.stdin.end(input);
  let stdout = '', stderr = '';
  child.stdout.on('data', (chunk) => stdout += chunk);
  child.stderr.on('data', (chunk) => stderr += chunk);
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (code) => {
      fs.rmSync(work, {recursive: true, force: true});
      const lines = stdout.trim().split('\n');
      resolve({code, stdout, stderr, last: lines[lines.length - 1]});
    });
  });
}

// One payment of 0.01 with the code that pays at once.
function pay(till, tradeNo) {
  return runTill(till, [
    'pay', '--trade-no', tradeNo, '--code', '130000000000000001', '--amount', '0.01', '--journal',
    'pay.journal'
  ]);
}

// Sets a fault switch on the console page as a user would, and waits until the page lists
// it. `value` is the seconds of a delay or the status of http.
async function setFaultByClicks(page, operation, kind, count, value = '') {
  await page.select('#fault-operation', operation);
  await page.select('#fault-kind', kind);
  for (const [field, text] of [['#fault-value', value], ['#fault-count', count]]) {
    await page.click(field, {clickCount: 3});
    await page.keyboard.press('Backspace');
    if (text) await page.type(field, text);
  }
  await page.click('#fault-set');
  const rule = operation + '=' + kind + (value ? ':' + value : '') + '*' + count;
  await page.waitForFunction(
      (rule) => [...document.querySelectorAll('#faults li')].some((li) => li.textContent === rule),
      {timeout: kTimeoutMs}, rule);
}

// Chromium refuses to run as root inside its own sandbox; that is the only flag it needs.
function launchBrowser() {
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: root ? ['--no-sandbox'] : [],
  });
}

module.exports = {
  kTimeoutMs,
  parseArgs,
  startSandbox,
  stopSandbox,
  runTill,
  pay,
  setFaultByClicks,
  launchBrowser
};
