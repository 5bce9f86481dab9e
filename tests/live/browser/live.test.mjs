// End to end through a real browser: strelo-live serves a small channel, headless chromium
// opens the printed URL, and the page is driven by mouse clicks and drags.
//
//   node live.test.mjs PATH/TO/strelo-live
//
// Env: CHROMIUM (default /usr/bin/chromium); STRELO_LIVE_SCREENSHOTS=DIR writes the page's
// screenshots there.
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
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

// `limit`: the descriptors the server may open (ulimit -n).
function startServer(limit) {
  // The velocity of the flow the checks below were made for, not the program's default.
  const args = ['--scenario', 'channel', '--resolution', '16', '--velocity', '0.1', '--port', '0', '--threads', '2'];
  const child = limit
    ? spawn('bash', ['-c', `ulimit -n ${limit} && exec "$0" "$@"`, binary, ...args], { stdio: ['ignore', 'pipe', 'inherit'] })
    : spawn(binary, args, { stdio: ['ignore', 'pipe', 'inherit'] });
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
function statusOf(url, headers = {}, method = 'GET', body = '') {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, agent: false }, (res) => { res.resume(); resolve(res.statusCode); });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    req.on('error', reject);
    req.end(body);
  });
}

// The status line the server answers raw bytes with ('' when it closes without one).
function rawAnswer(port, bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.end(bytes));
    let got = '';
    socket.on('data', (d) => { got += d; });
    socket.on('close', () => resolve(got.split('\r\n')[0]));
    socket.on('error', reject);
  });
}

// A page on another port of 127.0.0.1, the same site for the browser's cookies: it tries
// every call that changes the run, with the browser's cookie but without the token.
function startAttacker(target, maskBase64) {
  const page = `<!DOCTYPE html><meta charset="utf-8"><iframe name="sink"></iframe><script>
(async () => {
  const target = ${JSON.stringify(target)};
  const png = Uint8Array.from(atob(${JSON.stringify(maskBase64)}), (c) => c.charCodeAt(0));
  const settle = (p) => Promise.race([p.catch(() => {}), new Promise((r) => setTimeout(r, 2000))]);
  await settle(fetch(target + '/mask', { method: 'POST', mode: 'no-cors', credentials: 'include',
                                        headers: { 'Content-Type': 'text/plain' }, body: png }));
  await settle(fetch(target + '/mask', { method: 'POST', mode: 'no-cors', credentials: 'include', body: new Blob([png], { type: 'image/png' }) }));
  await settle(fetch(target + '/mask', { method: 'POST', credentials: 'include',
                                        headers: { 'Content-Type': 'image/png', 'X-Strelo-Token': 'guess' }, body: png }));
  const form = document.createElement('form');
  form.method = 'POST'; form.action = target + '/mask'; form.enctype = 'text/plain'; form.target = 'sink';
  const field = document.createElement('input'); field.name = 'x'; field.value = 'y'; form.appendChild(field);
  document.body.appendChild(form);
  form.submit();
  await new Promise((r) => setTimeout(r, 500));
  for (const url of [target.replace('http:', 'ws:') + '/ws', target.replace('http:', 'ws:') + '/ws?token=guess']) {
    await settle(new Promise((resolve) => {
      const ws = new WebSocket(url);
      ws.onopen = () => { for (const type of ['resume', 'stop']) ws.send(JSON.stringify({ type })); ws.send(JSON.stringify({ type: 'resize', factor: 0.5 })); setTimeout(resolve, 300); };
      ws.onerror = resolve;
      ws.onclose = resolve;
    }));
  }
  window.attackDone = true;
})();
</script>`;
  const server = http.createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end(page); });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, { agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(chunks) }));
    }).on('error', reject);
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

  await check('a request must name this server in its Host, and malformed ones get 400 or 431', async () => {
    const port = Number(new URL(base).port);
    assert.equal(await statusOf(base + '/?token=' + token, { Host: 'rebound.example:' + port }), 403, 'a DNS-rebinding name');
    assert.equal(await statusOf(base + '/?token=' + token, { Host: '127.0.0.1:' + (port + 1) }), 403);
    assert.equal(await statusOf(base + '/ws?token=' + token, { ...upgrade, Origin: base, Host: 'rebound.example:' + port }), 403);
    assert.match(await rawAnswer(port, 'NOT HTTP AT ALL\r\n\r\n'), /^HTTP\/1\.1 400 /);
    assert.match(await rawAnswer(port, 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: ' + 'a'.repeat(20000) + '\r\n\r\n'), /^HTTP\/1\.1 431 /);
    const icon = await get(base + '/favicon.ico?token=' + token);
    assert.equal(icon.status, 200);
    assert.equal(icon.type, 'image/svg+xml');
  });

  await check('a change of the run needs the Origin and the X-Strelo-Token header, not the cookie alone', async () => {
    const cookie = { Cookie: 'strelo_token=' + token, 'Content-Type': 'image/png' };
    const post = (headers) => statusOf(base + '/mask', headers, 'POST', 'x');
    assert.equal(await post(cookie), 403, 'no Origin');
    assert.equal(await post({ ...cookie, Origin: base }), 403, 'no header');
    assert.equal(await post({ ...cookie, Origin: 'http://127.0.0.1:1', 'X-Strelo-Token': token }), 403, 'another port');
    assert.equal(await post({ ...cookie, Origin: 'http://localhost:' + new URL(base).port, 'X-Strelo-Token': token }), 403,
                 'an Origin other than the Host');
    const wrong = token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    assert.equal(await post({ ...cookie, Origin: base, 'X-Strelo-Token': wrong }), 403, 'a wrong token');
    assert.equal(await post({ ...cookie, Origin: base, 'X-Strelo-Token': token }), 400, 'all there: the mask is read');
    assert.equal(await statusOf(base + '/ws', { ...upgrade, Origin: base, Cookie: 'strelo_token=' + token }), 403,
                 'a WebSocket with the cookie but without the token in its URL');
  });

  browser = await puppeteer.launch({ executablePath: chromium, headless: true,
                                     args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'] });
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  page.on('pageerror', (e) => console.log('page error:', e.message));
  await page.goto(url);

  const live = () => page.evaluate(() => ({ frames: window.streloLive.frames, frame: window.streloLive.frame,
                                            status: window.streloLive.status, oks: window.streloLive.oks,
                                            errors: window.streloLive.errors, samples: window.streloLive.samples.length }));
  // A field's value set and its button clicked in one turn of the page's event loop: a status
  // arriving in between would put the running value back into a field that has no focus.
  const setAndClick = (field, value, button) => page.evaluate((field, value, button) => {
    document.getElementById(field).value = value;
    document.getElementById(button).click();
  }, field, value, button);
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

  const firstMask = (await get(url.replace('/?', '/download/geometry.png?'))).body;

  await check('a frame arrives and shows the grid with the legend texts', async () => {
    const s = await until('the first frame', 10000, (s) => s.frames >= 1 && s.status !== null);
    assert.equal(s.frame.nx, 66);
    assert.equal(s.frame.ny, 18);
    assert.notEqual(await page.$eval('#legend-max', (e) => e.textContent), '');
    assert.match(await page.$eval('#status', (e) => e.textContent), /step \d+ · [\d.]+ MLUPS · Re 20\.0* · tau 0\.66/);
  });

  await check('every control says what it does in its tooltip', async () => {
    const untitled = await page.$$eval('main button, main input, main select, main a, main canvas',
      (all) => all.filter((e) => !e.title.trim()).map((e) => e.id || e.outerHTML.slice(0, 80)));
    assert.deepEqual(untitled, []);
  });

  await check('the status line gives the world time and the legend its units and ticks', async () => {
    await until('a status with a time', 5000, (s) => s.status.time > 0);
    assert.match(await page.$eval('#status', (e) => e.textContent), / · t [\d.e+-]+ L\/U · /);
    assert.match(await page.$eval('#status', (e) => e.title), /L = the channel height, U = the mean inflow velocity/);
    assert.match(await page.$eval('#legend-field', (e) => e.textContent), /^speed \(lattice units, spacing per step\)/);
    const inked = await page.$eval('#legend-ticks', (c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) ++n;
      return n;
    });
    assert.ok(inked > 20, `the ticks under the bar: ${inked} pixels drawn`);
  });

  await check('the tool list comes from the server, each tool with the values its code takes', async () => {
    const tools = await page.$$eval('#tool option', (os) => os.map((o) => [o.value, o.dataset.takes || '']));
    assert.deepEqual(tools, [
      ['wall', ''], ['fluid', ''], ['inlet', 'velocity'], ['outlet', 'density'], ['outside', ''], ['erase', ''],
      ['probe', ''],
    ]);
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
    assert.equal(afterStroke.oks, oks + 1);
    // Taken, with a warning: the inlet now feeds a pocket no outlet drains.
    const warned = await until('the warning', 5000, (s) => s.errors.length > 0);
    assert.equal(warned.errors.length, 1);
    assert.match(warned.errors[0], /^stroke: the velocity inlet at node 0,\d+ now feeds fluid that no outlet drains/);
    const wallStep = afterStroke.status.step;
    await until('the flow behind the wall to settle', 20000, (s) => s.status.step >= wallStep + 3000);
    const after = await probeSpeed(500);
    assert.ok(after < 0.2 * before, `probe speed ${after} behind the wall, ${before} before it`);
    if (shots) await page.screenshot({ path: path.join(shots, 'live-wall.png') });
  });

  await check('the wall erased, the pent-up flow diverges: the run pauses, says why and keeps its last picture', async () => {
    // The inlet has been pushing fluid into the pocket before the wall, which no outlet drains.
    await page.select('#tool', 'erase');
    const [ax, ay] = await pixelOf(30, 0);
    const [bx, by] = await pixelOf(32, 17);
    await page.mouse.move(ax, ay);
    await page.mouse.down();
    await page.mouse.move(bx, by, { steps: 5 });
    await page.mouse.up();
    const s = await until('the divergence and the pause', 10000, (s) => s.status.diverged && s.status.paused);
    assert.match(s.status.diverged, /^the flow diverged by step \d+: .* at node \d+,\d+ .*; likely cause: /);
    assert.match(await page.$eval('#status', (e) => e.textContent), /· diverged$/);
    assert.equal(await page.$eval('#diverged', (e) => (e.hidden ? '' : e.textContent)), s.status.diverged);
    // Frames encoded before the pause may still be on their way on a loaded machine; after them
    // the frames stop: the count holds for a whole second, and then for another.
    const settled = async () => {
      for (let last = (await live()).frames; ; ) {
        await new Promise((r) => setTimeout(r, 1000));
        const now = await live();
        if (now.frames === last) return now;
        last = now.frames;
      }
    };
    const shown = await within(10000, 'the frames to stop', settled());
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal((await live()).frames, shown.frames, 'no frame of the diverged flow');
    for (const id of ['#legend-min', '#legend-max']) {
      const text = await page.$eval(id, (e) => e.textContent);
      assert.ok(text.length <= 12 && Number.isFinite(Number(text)), `legend ${id}: ${text}`);
    }
    const log = await page.evaluate(async () => (await fetch('download/probe.csv')).text());
    assert.doesNotMatch(log, /null|nan|inf/i);
    await page.click('#restart');
    await page.click('#resume');
    await until('frames of the new run', 10000, (s) => s.status.diverged === null && !s.status.paused && s.frames > shown.frames);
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
    assert.equal(await page.$eval('#step', (e) => e.title), 'advances one time step');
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
      const token = new URLSearchParams(location.search).get('token');
      const geometry = await (await fetch('download/geometry.png')).blob();
      const post = (body, type) => fetch('mask', { method: 'POST', body,
                                                   headers: type ? { 'Content-Type': type, 'X-Strelo-Token': token } : { 'X-Strelo-Token': token } });
      const upload = await post(geometry, 'image/png');
      const bad = await post('no picture', 'image/png');
      const untyped = await post('no picture');
      return { png: await head('download/picture.png'), svg: await head('download/picture.svg'),
               vtk: await head('download/fields.vti'), geometry: await head('download/geometry.png'),
               log: await head('download/probe.csv'), upload: [upload.status, await upload.json()],
               bad: [bad.status, await bad.json()], untyped: untyped.status };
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
    assert.equal(got.untyped, 415);
    assert.equal((await live()).status.nx, 132, 'a mask of the same size edits the running grid');
  });

  await check('a page from another port of 127.0.0.1 cannot change the run', async () => {
    const before = (await live()).status;
    const geometry = await get(url.replace('/?', '/download/geometry.png?'));
    // A mask of the first grid: taken, it would start a new run at 66 x 18 from step 0.
    const attacker = await startAttacker(base, firstMask.toString('base64'));
    try {
      const evil = await browser.newPage();
      await evil.goto(`http://127.0.0.1:${attacker.address().port}/`);
      await within(20000, 'the attack page to finish', evil.waitForFunction(() => window.attackDone === true));
      await evil.close();
    } finally {
      attacker.close();
    }
    await new Promise((r) => setTimeout(r, 500));
    const after = (await live()).status;
    assert.equal(after.nx, before.nx);
    assert.equal(after.stopped, false);
    assert.equal(after.paused, true);
    assert.equal(after.step, before.step);
    assert.deepEqual(await get(url.replace('/?', '/download/geometry.png?')), geometry);
  });

  await check('a bad message gets an error on the page and changes nothing', async () => {
    const { status: before, errors } = await live();
    await setAndClick('nx', '5', 'resize');
    const s = await until('the error', 5000, (s) => s.errors.length > errors.length);
    assert.match(s.errors[s.errors.length - 1], /^resize: /);
    assert.match(await page.$eval('#messages', (e) => e.textContent), /resize: /);
    assert.equal(s.status.nx, before.nx);
  });

  await check('the probe plot starts anew when the probe moves', async () => {
    await page.click('#resume');
    const going = await until('the run to go on', 5000, (s) => !s.status.paused);
    await until('samples', 10000, (s) => s.status.step > going.status.step + 200);
    await page.select('#tool', 'probe');
    const movedAt = (await live()).status.step;
    const [px, py] = await pixelOf(100, 20);
    await page.mouse.click(px, py);
    await until('the probe to move', 5000, (s) => s.status.probe.x === 100 && s.status.probe.y === 20);
    await until('samples at the new place', 10000, (s) => s.status.probe.x === 100 && s.samples >= 3);
    const steps = await page.evaluate(() => window.streloLive.samples.map((s) => s[0]));
    assert.ok(steps.length > 0);
    assert.ok(steps[0] > movedAt, `the plot starts at step ${steps[0]}, the probe moved at ${movedAt}`);
    await page.select('#tool', 'wall');
  });

  await check('the periodic edges and the body force reach the run and come back in the status', async () => {
    const errors = (await live()).errors.length;
    await page.select('#periodic', 'xy');
    await until('the edges', 5000, (s) => s.status.periodic === 'xy');
    await page.select('#periodic', 'none');
    const s = await until('no edges', 5000, (s) => s.status.periodic === 'none');
    assert.equal(await page.$eval('#periodic', (e) => e.value), 'none');
    assert.equal(s.errors.length, errors, 'no message refused');
    await setAndClick('force-x', '0.00002', 'set-force');
    await until('the force', 5000, (s) => s.status.body_force[0] === 0.00002);
    await setAndClick('force-x', '0', 'set-force');
    await until('no force', 5000, (s) => s.status.body_force[0] === 0);
  });

  await check('the Smagorinsky constant reaches the run and comes back in the status', async () => {
    const errors = (await live()).errors.length;
    await setAndClick('smagorinsky', '0.17', 'set-smagorinsky');
    await until('the constant', 5000, (s) => s.status.smagorinsky === 0.17);
    await setAndClick('smagorinsky', '0', 'set-smagorinsky');
    const s = await until('no model', 5000, (s) => s.status.smagorinsky === 0);
    assert.equal(s.errors.length, errors, 'no message refused');
  });

  await check('the walls control reaches the run and comes back in the status', async () => {
    const errors = (await live()).errors.length;
    await page.select('#walls', 'interpolated');
    await until('the interpolated walls', 5000, (s) => s.status.walls === 'interpolated');
    await page.select('#walls', 'staircase');
    const s = await until('the staircase walls', 5000, (s) => s.status.walls === 'staircase');
    assert.equal(await page.$eval('#walls', (e) => e.value), 'staircase');
    assert.equal(s.errors.length, errors, 'no message refused');
  });

  if (shots) {
    await page.select('#field', 'vorticity');
    await page.select('#arrows', 'grey');
    await new Promise((r) => setTimeout(r, 2500));
    await page.screenshot({ path: path.join(shots, 'live.png') });
  }

  await check('a stopped run answers downloads of its fields with 409 and a reason', async () => {
    await page.click('#stop');
    await until('the stop', 5000, (s) => s.status.stopped);
    const got = await page.evaluate(async () => Promise.all(['download/picture.png', 'download/picture.svg', 'download/fields.vti']
      .map(async (p) => { const r = await fetch(p); return [r.status, await r.text()]; })));
    for (const [status, text] of got) {
      assert.equal(status, 409);
      assert.match(text, /the run has been stopped/);
    }
    assert.equal(await page.evaluate(async () => (await fetch('download/geometry.png')).status), 200);
  });

  await check('out of descriptors, a good client is still served and half-open requests are dropped', async () => {
    const limited = startServer(128);
    try {
      const url2 = await limited.url;
      const port = Number(new URL(url2).port);
      const closed = [];
      const sockets = [];
      for (let i = 0; i < 200; ++i) {
        const socket = net.connect(port, '127.0.0.1', () => socket.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n'));
        closed.push(new Promise((r) => socket.on('close', r)));
        socket.on('error', () => {});
        sockets.push(socket);
      }
      await new Promise((r) => setTimeout(r, 300));
      assert.equal((await within(10000, 'the good request', get(url2))).status, 200);
      await within(20000, 'the half-open requests to be closed', Promise.all(closed));
    } finally {
      limited.child.kill('SIGKILL');
    }
  });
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
