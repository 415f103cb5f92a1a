// SPDX-License-Identifier: MIT
// The page's controls. Every change to the character goes through play's command
// language (kyn_run), so a control does what the same line does in kynema-tool play.
// All of it is inside one function: the program's own script, loaded after this one,
// defines globals of its own (run among them).
(() => {
'use strict';

const $ = (id) => document.getElementById(id);
let api = null;
let info = null;          // kyn_state() of the character shown
let openedCount = 0;      // folders made under /user for opened characters

function showMessage(text, isError) {
  const message = $('message');
  message.textContent = text;
  message.classList.toggle('error', !!isError);
}

// The page's state, with the mixer as play's mixer command prints it, in #state for
// whoever reads the page (its tests).
function refreshState() {
  info = JSON.parse(api.state());
  $('state').textContent = JSON.stringify({ ...info, mixer: mixer() });
  $('pause').textContent = info.paused ? 'Play' : 'Pause';
  return info;
}

// Runs play's lines on the character; a failed operation's note goes to the message.
function run(lines) {
  const output = api.run(lines);
  if (output) showMessage(output.trim(), true);
  refreshState();
  return output;
}

// The mixer as play's mixer command prints it.
function mixer() {
  return JSON.parse(api.run('mixer'));
}

function buildAnimationTable() {
  const table = $('animations');
  table.replaceChildren();
  const timelineChoice = $('timeline-animation');
  timelineChoice.replaceChildren();
  const state = mixer();
  const playing = new Map(state.cycles.map((c) => [c.animation, c.targetWeight]));
  for (const animation of info.animations) {
    const row = table.insertRow();
    row.insertCell().textContent = animation.name;
    const weight = document.createElement('input');
    Object.assign(weight, { type: 'range', min: 0, max: 1, step: 0.05, id: 'weight-' + animation.id });
    weight.value = playing.get(animation.id) || 0;
    weight.title = 'cycle weight';
    weight.addEventListener('input', () => {
      const w = Number(weight.value);
      run(w > 0 ? `blend ${animation.id} ${w} 0.3` : `clear ${animation.id} 0.3`);
    });
    row.insertCell().append(weight);
    const action = document.createElement('button');
    Object.assign(action, { type: 'button', textContent: 'Action', id: 'action-' + animation.id });
    action.addEventListener('click', () => run(`action ${animation.id} 0.3 0.3`));
    row.insertCell().append(action);
    timelineChoice.add(new Option(animation.name, animation.id));
  }
  if (info.animations.length === 0) table.insertRow().insertCell().textContent = 'no animations';
  // The timeline starts on the first cycle playing.
  if (state.cycles.length > 0) timelineChoice.value = state.cycles[0].animation;
}

function loaded() {
  refreshState();
  buildAnimationTable();
  $('lod').value = 1;
  showMessage(`${info.name}: ${info.bones} bones, ${info.animations.length} animations`, false);
}

// Loads a configuration from the page's file system; the character shown stays when
// it does not load, and the reason is on the page.
function loadCharacter(filename) {
  const problem = api.load(filename, 1);
  if (problem) {
    showMessage(`${filename} did not load:\n${problem}`, true);
    return false;
  }
  loaded();
  return true;
}

// The timeline follows the animation it scrubs while the clock runs.
function followTimeline() {
  requestAnimationFrame(followTimeline);
  if (!api || !info || document.activeElement === $('timeline')) return;
  const id = Number($('timeline-animation').value);
  const state = mixer();
  const playing = state.cycles.concat(state.actions).find((a) => a.animation === id);
  const animation = info.animations.find((a) => a.id === id);
  if (!animation) return;
  let time = playing ? playing.time : 0;
  // A synchronized cycle (state 1) is at the shared clock's phase.
  if (playing && playing.state === 1 && state.cycleDuration > 0)
    time = (state.cycleTime / state.cycleDuration) * animation.duration;
  $('timeline').max = animation.duration;
  $('timeline').value = time;
  $('timeline-value').textContent = `${time.toFixed(2)} / ${animation.duration.toFixed(2)} s`;
}

// Files opened or dropped go into a folder of their own under /user, keeping the
// folders they came in; a .cfg among them is then loaded.
async function openFiles(entries) {
  if (entries.length === 0) return;
  const root = `/user/${++openedCount}`;
  const written = [];
  for (const { path, file } of entries) {
    const target = `${root}/${path.replace(/^\/+/, '')}`;
    api.FS.mkdirTree(target.substring(0, target.lastIndexOf('/')));
    api.FS.writeFile(target, new Uint8Array(await file.arrayBuffer()));
    written.push(target);
  }
  const configurations = written.filter((p) => p.toLowerCase().endsWith('.cfg'));
  if (configurations.length === 0) {
    showMessage('No character configuration (.cfg) among the files opened.', true);
    return;
  }
  // Files given one by one, without their folder: the configuration's path lines name
  // the folders it looks in, so each file is placed there too.
  if (entries.every((e) => !e.path.includes('/'))) {
    for (const cfg of configurations) {
      const text = new TextDecoder().decode(api.FS.readFile(cfg));
      for (const match of text.matchAll(/^path=(.*)$/gm)) {
        const folder = match[1].trim().replace(/\\/g, '/').replace(/^\/+|\/+$/g, '');
        if (!folder || folder.includes('..')) continue;
        api.FS.mkdirTree(`${root}/${folder}`);
        for (const { path, file } of entries)
          api.FS.writeFile(`${root}/${folder}/${path}`, new Uint8Array(await file.arrayBuffer()));
      }
    }
  }
  for (const cfg of configurations) {
    const name = cfg.substring(cfg.lastIndexOf('/') + 1);
    const option = new Option(`${name} (opened)`, cfg);
    $('character').add(option);
    if (cfg === configurations[0] && loadCharacter(cfg)) $('character').value = cfg;
  }
}

function filesOfInput(input) {
  return Array.from(input.files, (file) => ({ path: file.webkitRelativePath || file.name, file }));
}

// A dropped folder arrives as entries to walk.
async function filesOfDrop(dataTransfer) {
  const entries = [];
  const walk = async (entry) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      entries.push({ path: entry.fullPath.replace(/^\//, ''), file });
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (batch.length === 0) break;
        for (const child of batch) await walk(child);
      }
    }
  };
  const roots = Array.from(dataTransfer.items, (item) => item.webkitGetAsEntry()).filter(Boolean);
  for (const entry of roots) await walk(entry);
  return entries;
}

function reportFailure(error) {
  showMessage(`Error: ${error && error.message ? error.message : error}`, true);
}

function connectControls() {
  $('character').addEventListener('change', (e) => loadCharacter(e.target.value));
  for (const id of ['open-files', 'open-folder']) {
    $(id).addEventListener('change', (e) => {
      openFiles(filesOfInput(e.target)).catch(reportFailure);
      e.target.value = '';
    });
  }
  document.body.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dragging');
  });
  document.body.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.body.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    filesOfDrop(e.dataTransfer).then(openFiles).catch(reportFailure);
  });

  $('speed').addEventListener('input', (e) => {
    api.speed(Number(e.target.value));
    $('speed-value').textContent = e.target.value;
    refreshState();
  });
  $('pause').addEventListener('click', () => {
    api.pause(info.paused ? 0 : 1);
    refreshState();
  });
  $('timeline').addEventListener('input', (e) => {
    const id = $('timeline-animation').value;
    // Scrubbing seeks: the pose follows the slider, paused or not.
    run(`seek ${id} ${e.target.value}\nupdate 0`);
  });
  $('lod').addEventListener('input', (e) => run(`lod ${e.target.value}`));
  $('bones').addEventListener('change', (e) => {
    api.show(1, e.target.checked ? 1 : 0);
    refreshState();
  });
  $('wireframe').addEventListener('change', (e) => {
    api.show(2, e.target.checked ? 1 : 0);
    refreshState();
  });
  $('run-script').addEventListener('click', () => {
    $('output').textContent = api.play($('script').value);
    loaded();
  });
  $('print-bones').addEventListener('click', () => {
    $('output').textContent = api.run('bones');
  });

  const canvas = $('canvas');
  let drag = null;
  canvas.addEventListener('pointerdown', (e) => {
    drag = { x: e.clientX, y: e.clientY };
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!drag) return;
    api.orbit(e.clientX - drag.x, e.clientY - drag.y);
    drag = { x: e.clientX, y: e.clientY };
  });
  canvas.addEventListener('pointerup', () => { drag = null; });
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    api.zoom(-Math.sign(e.deltaY));
  }, { passive: false });
}

window.Module = {
  print: (text) => console.log(text),
  printErr: (text) => console.warn(text),
  // The characters' download, as the runtime reports it.
  setStatus: (text) => {
    if (text && !api) showMessage(text, false);
  },
  onAbort: (what) => showMessage(`The program stopped: ${what}`, true),
  // Called by the program once it has tried to make its renderer.
  started: () => {
    const problem = Module.cwrap('kyn_startup_problem', 'string', [])();
    if (problem) {
      showMessage(problem, true);
      return;
    }
    api = {
      FS: Module.FS,
      load: Module.cwrap('kyn_load', 'string', ['string', 'number']),
      play: Module.cwrap('kyn_play', 'string', ['string']),
      run: Module.cwrap('kyn_run', 'string', ['string']),
      state: Module.cwrap('kyn_state', 'string', []),
      pause: Module.cwrap('kyn_pause', null, ['number']),
      speed: Module.cwrap('kyn_speed', null, ['number']),
      show: Module.cwrap('kyn_show', null, ['number', 'number']),
      orbit: Module.cwrap('kyn_orbit', null, ['number', 'number']),
      zoom: Module.cwrap('kyn_zoom', null, ['number']),
    };
    connectControls();
    loadCharacter($('character').value);
    requestAnimationFrame(followTimeline);
  },
};
window.addEventListener('error', (e) => reportFailure(e.error || e.message));
})();
