// End to end through a real browser: strelo-live serves a small channel, headless chromium
// opens the printed URL, and the page is driven by mouse clicks and drags.
//
//   node live.test.mjs PATH/TO/strelo-live
//
// Env: CHROMIUM (default /usr/bin/chromium); STRELO_LIVE_SCREENSHOTS=DIR writes the page's
// screenshots there.
import { spawn } from 'node:child_process';
import http from 'node:http';
import assert from 'node:assert/strict';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const binary = process.argv[2];
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const shots = process.env.STRELO_LIVE_SCREENSHOTS;
const results = [];

function within(ms, what, promise) {
  let timer;
  const timeout = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms); });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function startServer() {
  const child = spawn(binary, ['--scenario', 'channel', '--resolution', '16', '--port', '0', '--threads', '2'],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/^(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/m);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`strelo-live ended with status ${code} before printing its URL`)));
  });
  return { child, url: within(10000, 'the printed URL', url) };
}

// The status code of a plain request or of a WebSocket upgrade.
function statusOf(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { headers, agent: false }, (res) => { res.resume(); resolve(res.statusCode); });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    req.on('error', reject);
  });
}

async function check(name, body) {
  try {
    await body();
    results.push([name, true]);
    console.log(`ok - ${name}`);
  } catch (e) {
    results.push([name, false]);
    console.log(`not ok - ${name}\n  ${e.stack || e}`);
  }
}

const upgrade = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };

const server = startServer();
let browser;
try {
  const url = await server.url;
  const base = url.slice(0, url.indexOf('/?'));
  const token = url.slice(url.indexOf('token=') + 6);

  await check('requests without the right token or from another origin get 403', async () => {
    assert.equal(await statusOf(base + '/'), 403);
    assert.equal(await statusOf(base + '/app.js'), 403);
    assert.equal(await statusOf(base + '/download/fields.vti?token=' + token.replace(/.$/, (c) => (c === '0' ? '1' : '0'))), 403);
    assert.equal(await statusOf(base + '/ws', { ...upgrade, Origin: base }), 403);
    assert.equal(await statusOf(base + '/ws?token=' + token, { ...upgrade, Origin: 'http://evil.example' }), 403);
    assert.equal(await statusOf(base + '/ws?token=' + token, upgrade), 403, 'an upgrade without Origin');
    assert.equal(await statusOf(base + '/?token=' + token), 200);
  });

  browser = await puppeteer.launch({ executablePath: chromium, headless: true,
                                     args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'] });
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  page.on('pageerror', (e) => console.log('page error:', e.message));
  await page.goto(url);

  const live = () => page.evaluate(() => ({ frames: window.streloLive.frames, frame: window.streloLive.frame,
                                            status: window.streloLive.status, oks: window.streloLive.oks,
                                            errors: window.streloLive.errors }));
  const until = (what, ms, predicate) => within(ms, what, (async () => {
    for (;;) {
      const s = await live();
      if (predicate(s)) return s;
      await new Promise((r) => setTimeout(r, 100));
    }
  })());
  // Mean probe speed over the samples of the last `steps` steps.
  const probeSpeed = (steps) => page.evaluate((steps) => {
    const all = window.streloLive.samples;
    const last = all[all.length - 1][0];
    const recent = all.filter((s) => s[0] > last - steps);
    return recent.reduce((a, s) => a + Math.hypot(s[1], s[2]), 0) / recent.length;
  }, steps);
  // The page's pixel of a node's centre, from the frame's layout.
  const pixelOf = async (x, y) => {
    const box = await (await page.$('#view')).boundingBox();
    const { frame } = await live();
    const scale = box.width / frame.width;
    return [box.x + (x + 0.5) * frame.cell * scale, box.y + (frame.ny - 1 - y + 0.5) * frame.cell * scale];
  };

  await check('a frame arrives and shows the grid with the legend texts', async () => {
    const s = await until('the first frame', 10000, (s) => s.frames >= 1 && s.status !== null);
    assert.equal(s.frame.nx, 66);
    assert.equal(s.frame.ny, 18);
    assert.notEqual(await page.$eval('#legend-max', (e) => e.textContent), '');
    assert.match(await page.$eval('#status', (e) => e.textContent), /step \d+ · [\d.]+ MLUPS · Re 20\.0* · tau 0\.66/);
  });

  await check('a second tab watches the same run at its own pace, and leaving loses nothing', async () => {
    const other = await browser.newPage();
    await other.goto(url);
    await within(10000, 'a frame in the second tab', other.waitForFunction(() => window.streloLive.frames >= 1));
    const seen = await other.evaluate(() => window.streloLive.status.nx);
    assert.equal(seen, 66);
    await other.close();
    const { frames } = await live();
    await until('frames after the other tab left', 10000, (s) => s.frames > frames);
  });

  await check('a wall painted across the channel stops the flow behind it', async () => {
    await until('the channel flow to develop', 30000, (s) => s.status.step >= 4000);
    const before = await probeSpeed(500);
    assert.ok(before > 0.03, `probe speed ${before} before the wall`);
    await page.select('#tool', 'wall');
    await page.select('#shape', 'rect');
    const { oks } = await live();
    const [ax, ay] = await pixelOf(30, 0);
    const [bx, by] = await pixelOf(32, 17);
    await page.mouse.move(ax, ay);
    await page.mouse.down();
    await page.mouse.move(bx, by, { steps: 5 });
    await page.mouse.up();
    const afterStroke = await until('the stroke to be taken', 5000, (s) => s.oks > oks || s.errors.length > 0);
    assert.deepEqual(afterStroke.errors, []);
    const wallStep = afterStroke.status.step;
    await until('the flow behind the wall to settle', 20000, (s) => s.status.step >= wallStep + 3000);
    const after = await probeSpeed(500);
    assert.ok(after < 0.2 * before, `probe speed ${after} behind the wall, ${before} before it`);
    if (shots) await page.screenshot({ path: path.join(shots, 'live-wall.png') });
  });

  await check('x2 doubles the grid while it runs', async () => {
    await page.click('#double');
    const s = await until('the new size', 10000, (s) => s.status.nx === 132 && s.frame.nx === 132);
    assert.equal(s.status.ny, 36);
    assert.equal(s.frame.ny, 36);
  });

  await check('pause holds the step count, and a single step advances it', async () => {
    await page.click('#pause');
    const paused = await until('the pause', 5000, (s) => s.status.paused);
    await new Promise((r) => setTimeout(r, 600));
    const held = (await live()).status.step;
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal((await live()).status.step, held);
    assert.ok(held >= paused.status.step);
    await page.click('#step');
    await until('one step', 5000, (s) => s.status.step === held + 1);
    await new Promise((r) => setTimeout(r, 800));
    assert.equal((await live()).status.step, held + 1);
  });

  await check('the page downloads picture, fields, geometry and log, and loads a mask back', async () => {
    const got = await page.evaluate(async () => {
      const head = async (path) => {
        const r = await fetch(path);
        const bytes = new Uint8Array(await r.arrayBuffer());
        return { status: r.status, start: String.fromCharCode(...bytes.slice(0, 5)), type: r.headers.get('content-type') };
      };
      const geometry = await (await fetch('download/geometry.png')).blob();
      const upload = await fetch('mask', { method: 'POST', body: geometry });
      const bad = await fetch('mask', { method: 'POST', body: 'no picture' });
      return { png: await head('download/picture.png'), svg: await head('download/picture.svg'),
               vtk: await head('download/fields.vti'), geometry: await head('download/geometry.png'),
               log: await head('download/probe.csv'), upload: [upload.status, await upload.json()],
               bad: [bad.status, await bad.json()] };
    });
    assert.deepEqual(got.png, { status: 200, start: '\x89PNG\r', type: 'image/png' });
    assert.equal(got.svg.status, 200);
    assert.equal(got.svg.start, '<?xml');
    assert.equal(got.vtk.start, '<?xml');
    assert.equal(got.geometry.start, '\x89PNG\r');
    assert.equal(got.log.start, 'step,');
    assert.deepEqual(got.upload, [200, { ok: true }]);
    assert.equal(got.bad[0], 400);
    assert.match(got.bad[1].error, /^mask: /);
    assert.equal((await live()).status.nx, 132, 'a mask of the same size edits the running grid');
  });

  await check('a bad message gets an error on the page and changes nothing', async () => {
    const before = (await live()).status;
    await page.evaluate(() => { document.getElementById('nx').value = '5'; });
    await page.click('#resize');
    const s = await until('the error', 5000, (s) => s.errors.length > 0);
    assert.match(s.errors[s.errors.length - 1], /^resize: /);
    assert.match(await page.$eval('#messages', (e) => e.textContent), /resize: /);
    assert.equal(s.status.nx, before.nx);
  });

  if (shots) {
    await page.click('#resume');
    await page.select('#field', 'vorticity');
    await page.select('#arrows', 'grey');
    await new Promise((r) => setTimeout(r, 2500));
    await page.screenshot({ path: path.join(shots, 'live.png') });
  }
} catch (e) {
  results.push(['setup', false]);
  console.log(`not ok - setup\n  ${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  server.child.kill('SIGTERM');
  const code = await within(10000, 'strelo-live to end on SIGTERM', new Promise((r) => {
    if (server.child.exitCode !== null) r(server.child.exitCode); else server.child.on('exit', (c) => r(c));
  })).catch((e) => { server.child.kill('SIGKILL'); return String(e); });
  if (code !== 0) results.push([`strelo-live ends with status 0 on SIGTERM (got ${code})`, false]);
}

const failed = results.filter(([, ok]) => !ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
