// The README's screenshots of the strelo-live page (not a test):
//   node screenshots.mjs PATH/TO/strelo-live OUT_DIR
// Runs the cylinder, waits for its vortex street, and takes the page twice: the vorticity
// with arrows, then the speed after a disc of wall has been drawn into the wake.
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
  await page.waitForFunction(() => window.streloLive.status && window.streloLive.status.step > 12000, { timeout: 120000 });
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
  const [cx, cy] = at(120, 40);
  const [rx, ry] = at(127, 40);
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
