// Takes docs/console.png: the console after a few payments, a member lookup, a refused
// request, a fault met and one still set.
//   node screenshot.js --sandbox SANDBOX --till TILL --port PORT --out PNG
// The Chinese texts need a CJK font on the machine (Debian's fonts-wqy-microhei); the page
// itself names none.
'use strict';

const h = require('./harness');

const kMemberScript = `set login="{\\"phone\\":\\"13800000000\\",\\"psw\\":\\"corvane-demo\\"}"
GetTokenEx loginData=\${login} => result=1
SetTokenEx accessToken=\${accessTokenOut} refreshToken=\${refreshTokenOut} apiKey=\${apiKeyOut} expiresInText=\${expiresInOut} => result=1
GetMemberInfo openId=oCorvaneDemo0001 => result=1
`;

async function main() {
  const args = h.parseArgs(['sandbox', 'till', 'port', 'out']);
  let sandbox, browser;
  try {
    sandbox = await h.startSandbox(
        args.sandbox, args.port, ['--member', 'oCorvaneDemo0009=<b>not bold</b>']);
    browser = await h.launchBrowser();
    const page = await browser.newPage();
    await page.setViewport({width: 1280, height: 1000});
    await page.goto('http://127.0.0.1:' + args.port + '/_sandbox/');
    await page.waitForSelector('#fault-operation option', {timeout: h.kTimeoutMs});
    await h.pay(args.till, 'T20261225001');
    await h.runTill(args.till, ['run'], kMemberScript);
    await h.setFaultByClicks(page, 'RequestMicroPay', 'drop-reply', '1');
    await h.pay(args.till, 'T20261225002');
    await h.setFaultByClicks(page, 'RefundPayOrder', 'http', 'all', '503');
    // A request that fails its first check, to show a refusal.
    await page.evaluate(() => fetch('/OpenApi.ashx'));
    await page.waitForFunction(
        () => document.querySelectorAll('#world-payments tbody tr').length === 2 &&
            [...document.querySelectorAll('#log .operation')].some(
                (node) => node.textContent === 'GET /OpenApi.ashx'),
        {timeout: h.kTimeoutMs});
    await page.screenshot({path: args.out});
  } finally {
    if (browser) await browser.close();
    await h.stopSandbox(sandbox);
  }
  console.log('screenshot: wrote ' + args.out);
}

main().catch((error) => {
  console.error('screenshot: ' + (error.stack || error));
  process.exit(1);
});
