// SPDX-License-Identifier: MIT
// The page in a real browser: the system's chromium, headless, drawing WebGL 2 in
// software, driven by puppeteer-core; the page served from a loopback server started
// and stopped here.
//
//   node page.test.mjs PAGE_DIR KYNEMA_TOOL REPO_ROOT [SCREENSHOT.png]
//
// Exits 0 when every check passes; each check prints a line.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [pageDir, kynemaTool, repoRoot, screenshotFile] = process.argv.slice(2).map((a) => path.resolve(a));
if (!pageDir || !kynemaTool || !repoRoot) {
  console.error('usage: node page.test.mjs PAGE_DIR KYNEMA_TOOL REPO_ROOT [SCREENSHOT.png]');
  process.exit(2);
}

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.data': 'application/octet-stream',
};

// Serves the page's folder as any static server would, and nothing outside it.
function serve(root) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.resolve(root, '.' + (name.endsWith('/') ? name + 'index.html' : name));
    if (!file.startsWith(path.resolve(root) + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function chromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch {
      // not this name
    }
  }
  throw new Error('chromium is not on PATH');
}

let failures = 0;
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}${ok || !detail ? '' : `\n  ${detail}`}`);
  if (!ok) failures++;
}

// The canvas's pixels as the page drew them (its drawing buffer is kept).
async function canvasPixels(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('canvas');
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const context = copy.getContext('2d');
    context.drawImage(canvas, 0, 0);
    const data = context.getImageData(0, 0, copy.width, copy.height).data;
    return { width: copy.width, height: copy.height, data: Array.from(data) };
  });
}

// The share of pixels in the middle fifth of the picture that differ from the pixel at
// the same height by the left edge, where only the background is: the sky and the
// floor change with the height alone there, a figure does not.
function middleDifference({ width, height, data }) {
  let differing = 0, total = 0;
  for (let y = Math.floor(height * 0.3); y < height * 0.7; y++) {
    const edge = (y * width + 2) * 4;
    for (let x = Math.floor(width * 0.4); x < width * 0.6; x++) {
      const at = (y * width + x) * 4;
      const d = Math.abs(data[at] - data[edge]) + Math.abs(data[at + 1] - data[edge + 1]) +
                Math.abs(data[at + 2] - data[edge + 2]);
      if (d > 60) differing++;
      total++;
    }
  }
  return differing / total;
}

async function pageState(page) {
  return JSON.parse(await page.$eval('#state', (e) => e.textContent));
}

async function waitFrames(page, count) {
  await page.evaluate((n) => new Promise((resolve) => {
    const step = () => (n-- <= 0 ? resolve() : requestAnimationFrame(step));
    requestAnimationFrame(step);
  }), count);
}

// Files dropped on the page as a file manager drops them: the browser's own drag of
// those paths, entered, moved over the page and let go.
async function dropFiles(page, files) {
  const client = await page.createCDPSession();
  const data = { items: [], files, dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop'])
    await client.send('Input.dispatchDragEvent', { type, x: 600, y: 400, data });
  await client.detach();
}

const started = Date.now();
const server = await serve(pageDir);
const userData = fs.mkdtempSync(path.join(os.tmpdir(), 'kynema-chromium-'));
const fixtures = fs.mkdtempSync(path.join(os.tmpdir(), 'kynema-page-'));
const args = [
  '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--window-size=1200,800',
];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: chromium(), headless: true, userDataDir: userData, args,
  defaultViewport: { width: 1200, height: 800 },
});
try {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  // The page's own console, for the reader of a failure.
  page.on('console', (message) => console.error(`  page: ${message.text()}`));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => document.getElementById('state').textContent !== '' ||
                                   document.getElementById('message').classList.contains('error'),
                             { timeout: 30000 });
  const message = await page.$eval('#message', (e) => e.textContent);
  check((await pageState(page).catch(() => ({}))).name === 'zorva',
        'the page loads the bundled zorva with no query string', message);
  check(problems.length === 0, 'no script errors', problems.join('\n'));

  // Shown: the figure in the middle of the canvas.
  await waitFrames(page, 10);
  const shown = middleDifference(await canvasPixels(page));
  check(shown > 0.1, 'the canvas shows the character in its middle', `middle differs by ${shown}`);
  if (screenshotFile) {
    // At three quarters of its size, for the README.
    const box = await (await page.$('#canvas')).boundingBox();
    await page.screenshot({ path: screenshotFile, clip: { ...box, scale: 0.75 } });
  }

  // Controls: a click changes the state the page shows and what it draws.
  await page.click('#pause');
  check((await pageState(page)).paused === 1, 'the pause button pauses the clock');
  // A cycle's weight slider blends that cycle in.
  await page.$eval('#weight-2', (e) => {
    e.value = 0.5;
    e.dispatchEvent(new Event('input'));
  });
  const walk = (await pageState(page)).mixer.cycles.find((c) => c.animation === 2);
  check(walk && walk.targetWeight === 0.5, 'the walk weight slider blends the walk in',
        JSON.stringify((await pageState(page)).mixer));

  // Scrubbing the timeline while paused moves the pose.
  const bonesNow = async () => {
    await page.click('#print-bones');
    return page.$eval('#output', (e) => e.textContent);
  };
  const pausedPose = await bonesNow();
  await page.$eval('#timeline', (e) => {
    e.value = e.max / 2;
    e.dispatchEvent(new Event('input'));
  });
  const scrubbedPose = await bonesNow();
  check(pausedPose.startsWith('{"bones":[') && scrubbedPose !== pausedPose &&
        (await page.$eval('#message', (e) => !e.classList.contains('error'))),
        'scrubbing the timeline moves the pose',
        `${await page.$eval('#message', (e) => e.textContent)} ${pausedPose.slice(0, 80)} ${scrubbedPose.slice(0, 80)}`);

  const before = await canvasPixels(page);
  await page.click('#bones');
  await waitFrames(page, 3);
  const after = await canvasPixels(page);
  const changed = before.data.some((v, i) => v !== after.data[i]);
  check((await pageState(page)).bonesShown === 1 && changed,
        'the bones checkbox shows the bones', `changed pixels: ${changed}`);

  // The pose: the page's play equals kynema-tool play's for the same lines.
  const script = 'blend walk 0.7 0\nblend jog 0.3 0.1\nupdate 0.35\naction wave 0.2 0.2\n' +
                 'update 0.3\nseek walk 0.1\nupdate 0\nbones\n';
  await page.$eval('#script', (e, text) => { e.value = text; }, script);
  await page.click('#run-script');
  const pageBones = (await page.$eval('#output', (e) => e.textContent)).trim();
  const toolBones = execFileSync(kynemaTool, ['play', 'data/zorva.cfg'],
                                 { cwd: repoRoot, input: script, stdio: 'pipe' }).toString().trim();
  check(pageBones.startsWith('{"bones":[') && pageBones === toolBones,
        'the page prints the bones line kynema-tool play prints',
        `page: ${pageBones.slice(0, 200)}\n  tool: ${toolBones.slice(0, 200)}`);

  // A user's own character, its files chosen one by one.
  const paladin = path.join(repoRoot, 'data', 'paladin');
  const input = await page.$('#open-files');
  await input.uploadFile(path.join(repoRoot, 'data', 'paladin.cfg'),
                         ...fs.readdirSync(paladin).map((f) => path.join(paladin, f)));
  await page.waitForFunction(() => JSON.parse(document.getElementById('state').textContent).name !== 'zorva' ||
                                   document.getElementById('message').classList.contains('error'));
  check((await pageState(page)).name === 'paladin', 'an opened .cfg and its files load',
        await page.$eval('#message', (e) => e.textContent));

  // A damaged file: the message says so and the character shown stays.
  fs.writeFileSync(path.join(fixtures, 'broken.cfg'), 'skeleton=broken.ksf\n');
  const skeleton = fs.readFileSync(path.join(repoRoot, 'data', 'skeleton', 'skeleton.ksf'));
  fs.writeFileSync(path.join(fixtures, 'broken.ksf'), skeleton.subarray(0, 40));
  await input.uploadFile(path.join(fixtures, 'broken.cfg'), path.join(fixtures, 'broken.ksf'));
  await page.waitForFunction(() => document.getElementById('message').classList.contains('error'));
  const damaged = await page.$eval('#message', (e) => e.textContent);
  check(/broken/.test(damaged) && (await pageState(page)).name === 'paladin',
        'a damaged file gives a message on the page', damaged);

  // A folder, its files found in it before the bundled ones of the same names: its own
  // walk, damaged, is the one named.
  const folder = path.join(fixtures, 'data');
  fs.mkdirSync(path.join(folder, 'skeleton'), { recursive: true });
  fs.copyFileSync(path.join(repoRoot, 'data', 'skeleton.cfg'), path.join(folder, 'skeleton.cfg'));
  for (const f of fs.readdirSync(path.join(repoRoot, 'data', 'skeleton')))
    fs.copyFileSync(path.join(repoRoot, 'data', 'skeleton', f), path.join(folder, 'skeleton', f));
  fs.writeFileSync(path.join(folder, 'skeleton', 'walk.kaf'), 'not an animation');
  await page.$eval('#message', (e) => { e.textContent = ''; });
  await (await page.$('#open-folder')).uploadFile(folder);
  await page.waitForFunction(() => document.getElementById('message').textContent !== '');
  const ownFiles = await page.$eval('#message', (e) => e.textContent);
  check(/walk\.kaf/.test(ownFiles) && (await pageState(page)).name === 'paladin',
        'an opened folder loads its own files', ownFiles);

  // Dropped on the page: a folder is walked and its character loaded; files dropped one
  // by one are found where their configuration looks.
  fs.writeFileSync(path.join(folder, 'skeleton', 'walk.kaf'),
                   fs.readFileSync(path.join(repoRoot, 'data', 'skeleton', 'walk.kaf')));
  const drops = [
    { what: 'a dropped folder', files: [folder], name: 'skeleton' },
    { what: 'dropped files', name: 'paladin',
      files: [path.join(repoRoot, 'data', 'paladin.cfg'),
              ...fs.readdirSync(paladin).map((f) => path.join(paladin, f))] },
  ];
  for (const drop of drops) {
    await page.$eval('#message', (e) => { e.textContent = ''; });
    await dropFiles(page, drop.files);
    // A load, or a failure to, says so on the page; a drop that is lost says nothing.
    await page.waitForFunction(() => document.getElementById('message').textContent !== '',
                               { timeout: 15000 }).catch(() => {});
    const said = (await page.$eval('#message', (e) => e.textContent)) || 'nothing on the page';
    check((await pageState(page)).name === drop.name &&
          !(await page.$eval('#message', (e) => e.classList.contains('error'))),
          `${drop.what} loads its character`, said);
  }
} finally {
  await browser.close();
  server.close();
  fs.rmSync(userData, { recursive: true, force: true });
  fs.rmSync(fixtures, { recursive: true, force: true });
}
console.log(`browser tests: ${failures === 0 ? 'passed' : `${failures} failed`} in ${((Date.now() - started) / 1000).toFixed(1)} s`);
process.exit(failures === 0 ? 0 : 1);
