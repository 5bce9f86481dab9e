// The README's screenshots of the strelo-live page (not a test):
//   node screenshots.mjs PATH/TO/strelo-live OUT_DIR
// Runs the cylinder as strelo-live runs it by default, waits for its vortex street (60 world
// time units), and takes the page twice: the vorticity with arrows, then the speed after a
// disc of wall has been drawn into the wake. Run it from a folder with puppeteer-core
// installed (the browser test's work folder, build/dev/tests/live/browser, has it).
import { spawn } from 'node:child_process';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [binary, out] = process.argv.slice(2);
const child = spawn(binary, ['--scenario', 'cylinder', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve) => {
  let text = '';
  child.stdout.on('data', (c) => { text += c; const m = text.match(/^(http:\S+)$/m); if (m) resolve(m[1]); });
});
const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
                                         args: ['--no-sandbox', '--disable-gpu'] });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 820 });
  await page.goto(url);
  await page.waitForFunction(() => window.streloLive.status && window.streloLive.status.time > 60, { timeout: 240000 });
  await page.select('#field', 'vorticity');
  await page.select('#arrows', 'grey');
  await sleep(1500);
  await page.screenshot({ path: path.join(out, 'live.png') });

  await page.select('#field', 'speed');
  await page.select('#arrows', 'none');
  await page.select('#tool', 'wall');
  await page.select('#shape', 'disc');
  const box = await (await page.$('#view')).boundingBox();
  const frame = await page.evaluate(() => window.streloLive.frame);
  const at = (x, y) => [box.x + ((x + 0.5) * frame.cell * box.width) / frame.width,
                        box.y + ((frame.ny - 1 - y + 0.5) * frame.cell * box.width) / frame.width];
  const [cx, cy] = at(Math.round(frame.nx * 0.47), Math.round(frame.ny * 0.59));
  const [rx, ry] = at(Math.round(frame.nx * 0.47) + Math.round(frame.ny * 0.1), Math.round(frame.ny * 0.59));
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(rx, ry, { steps: 4 });
  await page.mouse.up();
  await sleep(6000);
  await page.screenshot({ path: path.join(out, 'live-edit.png') });
} finally {
  await browser.close();
  child.kill('SIGTERM');
}
