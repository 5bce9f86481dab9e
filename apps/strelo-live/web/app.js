// The strelo-live page: shows the frames the server sends, sends the user's commands, and
// plots the probe. All state of the run lives on the server; this page only mirrors it.
'use strict';

(() => {
  const token = new URLSearchParams(location.search).get('token') || '';
  const $ = (id) => document.getElementById(id);
  const view = $('view');
  const ctx = view.getContext('2d');
  const plot = $('plot');

  // The lists' choices, [value, text], the values as the messages spell them. The tools come
  // with the page: the server lists one per tool of its table of node codes.
  const choices = {
    shape: [['line', 'line'], ['rect', 'rectangle'], ['disc', 'disc']],
    field: [['speed', 'speed'], ['pressure', 'pressure'], ['ux', 'ux'], ['uy', 'uy'], ['vorticity', 'vorticity']],
    arrows: [['none', 'none'], ['grey', 'grey'], ['colour', 'colour']],
    colormap: [['viridis', 'viridis'], ['jet', 'jet']],
  };
  for (const [id, list] of Object.entries(choices)) {
    for (const [value, text] of list) $(id).add(new Option(text, value));
  }

  // Read by the browser test as well as by the page itself.
  const state = {
    connected: false,
    frames: 0,
    frame: null,      // header of the frame shown
    status: null,     // last status message
    samples: [],      // [step, ux, uy, rho] of the probe's current series, newest last
    series: null,     // the server's number of that series: a new one when the probe moves or the run restarts
    errors: [],
    oks: 0,
  };
  window.streloLive = state;

  let socket = null;
  let bitmap = null;
  let drag = null;  // the stroke being drawn
  // [step, world time] of the statuses of the current series: the plot's time axis reads the
  // time of a step between the two around it, so that it holds across resizes.
  let clock = [];

  function timeAt(step) {
    if (clock.length === 0) return null;
    let i = clock.findIndex((c) => c[0] >= step);
    if (i < 0) i = clock.length - 1;
    if (i === 0) i = Math.min(1, clock.length - 1);
    const [a, ta] = clock[Math.max(0, i - 1)];
    const [b, tb] = clock[i];
    return b > a ? ta + ((step - a) * (tb - ta)) / (b - a) : (a > 0 ? (ta * step) / a : 0);
  }

  function withToken(path) { return path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token); }
  for (const id of ['dl-png', 'dl-svg', 'dl-vtk', 'dl-geometry', 'dl-log']) {
    const a = $(id);
    a.href = withToken(a.getAttribute('href'));
  }

  function say(text) {
    state.errors.push(text);
    const box = $('messages');
    const line = document.createElement('div');
    line.textContent = text;
    box.prepend(line);
    while (box.childNodes.length > 6) box.removeChild(box.lastChild);
  }

  function send(message) {
    if (!socket || socket.readyState !== WebSocket.OPEN) { say('not connected'); return; }
    socket.send(JSON.stringify(message));
  }

  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    socket = new WebSocket(scheme + '//' + location.host + '/ws?token=' + encodeURIComponent(token));
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => { state.connected = true; };
    socket.onclose = () => {
      state.connected = false;
      $('status').textContent = 'disconnected; reconnecting…';
      setTimeout(connect, 1000);
    };
    socket.onmessage = (event) => {
      if (typeof event.data === 'string') onText(JSON.parse(event.data));
      else onFrame(event.data);
    };
  }

  async function onFrame(buffer) {
    const length = new DataView(buffer).getUint32(0, true);
    const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
    const png = new Blob([new Uint8Array(buffer, 4 + length)], { type: 'image/png' });
    const image = await createImageBitmap(png);
    if (bitmap) bitmap.close();
    bitmap = image;
    state.frame = header;
    state.frames += 1;
    if (view.width !== header.width || view.height !== header.height) {
      view.width = header.width;
      view.height = header.height;
    }
    redraw();
    $('legend-min').textContent = header.min;
    $('legend-max').textContent = header.max;
    $('legend-field').textContent = header.title + (header.view.isolines ? ', ' + header.view.isolines + ' isolines' : '');
    drawLegendTicks(header.min, header.max);
    document.querySelector('.legend .bar').classList.toggle('viridis', header.view.colormap !== 'jet');
    send({ type: 'ack', frame: header.frame });
  }

  function onText(m) {
    if (m.type === 'status') onStatus(m);
    else if (m.type === 'error') say(m.text);
    else if (m.type === 'ok') state.oks += 1;
  }

  const LegendTicks = 5;  // as strelo-sim's legend

  // A legend text as a number ("0,5" from a culture with a decimal comma), NaN for "not finite".
  function legendNumber(text) { return Number(String(text).replace(',', '.')); }

  // Ticks under the colour bar, evenly spread from the frame's lowest to its highest value;
  // the inner ones labelled (the ends are the texts beside the bar).
  function drawLegendTicks(minText, maxText) {
    const c = $('legend-ticks');
    const g = c.getContext('2d');
    g.clearRect(0, 0, c.width, c.height);
    const lo = legendNumber(minText);
    const hi = legendNumber(maxText);
    if (!Number.isFinite(lo) || !Number.isFinite(hi)) return;
    g.strokeStyle = '#444';
    g.fillStyle = '#444';
    g.font = '10px sans-serif';
    g.textAlign = 'center';
    for (let k = 0; k < LegendTicks; ++k) {
      const x = Math.round((k * (c.width - 1)) / (LegendTicks - 1)) + 0.5;
      g.beginPath();
      g.moveTo(x, 0);
      g.lineTo(x, 4);
      g.stroke();
      if (k > 0 && k < LegendTicks - 1) g.fillText(Number((lo + ((hi - lo) * k) / (LegendTicks - 1)).toPrecision(3)).toString(), x, 14);
    }
  }

  // Round tick values for an axis over [lo, hi]: about `count` of them, at 1, 2 or 5 times a
  // power of ten.
  function niceTicks(lo, hi, count) {
    if (!(hi > lo)) return [lo];
    const raw = (hi - lo) / count;
    const power = 10 ** Math.floor(Math.log10(raw));
    const step = [1, 2, 5, 10].map((m) => m * power).find((v) => v >= raw);
    const ticks = [];
    for (let v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) ticks.push(Number(v.toPrecision(12)));
    return ticks;
  }

  function fmt(v, digits) { return v === null || v === undefined ? '–' : Number(v).toPrecision(digits); }

  function onStatus(s) {
    const first = state.status === null;
    state.status = s;
    if (s.series !== state.series) { state.samples = []; state.series = s.series; clock = []; }
    if (s.time !== null && s.time !== undefined && (!clock.length || s.step > clock[clock.length - 1][0])) {
      clock.push([s.step, s.time]);
      if (clock.length > 4000) clock.splice(0, clock.length - 4000);
    }
    for (const sample of s.samples) state.samples.push(sample);
    if (state.samples.length > 2000) state.samples.splice(0, state.samples.length - 2000);
    const run = s.diverged ? 'diverged' : s.stopped ? 'stopped' : s.paused ? 'paused' : 'running';
    const alert = $('diverged');
    alert.hidden = !s.diverged;
    alert.textContent = s.diverged || '';
    // World time in a scenario's units (its length scale over its reference velocity).
    const time = s.time === null || s.time === undefined ? '' : ` · t ${fmt(s.time, 4)} L/U`;
    $('status').textContent = `${s.name} ${s.nx}×${s.ny} nodes · step ${s.step} · ${fmt(s.mlups, 3)} MLUPS · Re ${fmt(s.re, 4)} · ` +
      `tau ${fmt(s.tau, 4)} · Ma ${fmt(s.ma, 3)}${time} · ${run}`;
    $('status').title = s.units
      ? `world units: L = the ${s.units.length}, U = the ${s.units.velocity}; velocities in the legend and the plot are lattice units (node spacings per time step)`
      : 'a mask run has no world scale: everything is in lattice units (node spacings, time steps)';
    $('status').dataset.step = s.step;
    if (first || document.activeElement !== $('nu')) $('nu').value = Number(s.nu).toPrecision(4);
    if (first || document.activeElement !== $('re')) $('re').value = s.re === null ? '' : Number(s.re).toPrecision(4);
    $('re').disabled = !s.scenario;
    if (first || document.activeElement !== $('velocity')) $('velocity').value = Number(Number(s.velocity).toPrecision(6));
    if (first || document.activeElement !== $('collision')) $('collision').value = s.collision;
    if (s.trt_magic !== null && (first || document.activeElement !== $('trt-magic'))) $('trt-magic').value = s.trt_magic;
    $('trt-magic').disabled = $('collision').value !== 'trt';
    if (first || document.activeElement !== $('nx')) $('nx').value = s.nx;
    if (document.activeElement !== $('openings')) $('openings').value = s.openings;
    if (document.activeElement !== $('walls')) $('walls').value = s.walls;
    $('walls').title = `the rule of the walls; ${s.cuts} wall links are cut elsewhere than halfway (a scenario's circle, a mask's greys, the wall discs drawn)`;
    if (document.activeElement !== $('periodic')) $('periodic').value = s.periodic;
    if (first || document.activeElement !== $('smagorinsky')) $('smagorinsky').value = s.smagorinsky;
    if (first) {
      $('field').value = s.view.field;
      $('isolines').value = s.view.isolines;
      $('arrows').value = s.view.arrows;
      $('colormap').value = s.view.colormap;
    }
    $('probe-label').textContent = s.probe ? `probe (${s.probe.x}, ${s.probe.y}): speed over the steps` : 'probe: none';
    drawPlot();
    redraw();
  }

  // The probe's speed over the steps, with axes: speed in lattice units up the left, the step
  // along the bottom, and the world time of a scenario under it.
  function drawPlot() {
    const w = plot.width = plot.clientWidth || 600;
    const h = plot.height;
    const p = plot.getContext('2d');
    p.clearRect(0, 0, w, h);
    const left = 58, right = 12, top = 8, bottom = 34;
    const pts = state.samples;
    if (pts.length < 2) return;
    const speeds = pts.map((s) => Math.hypot(s[1], s[2]));
    const max = Math.max(...speeds) || 1;
    const s0 = pts[0][0];
    const s1 = pts[pts.length - 1][0];
    const xOf = (step) => (s1 > s0 ? left + ((step - s0) / (s1 - s0)) * (w - left - right) : left);
    const yOf = (v) => h - bottom - (v / max) * (h - top - bottom);
    p.font = '11px sans-serif';
    p.fillStyle = '#444';
    p.strokeStyle = '#ddd';
    p.lineWidth = 1;
    p.textAlign = 'right';
    for (const v of niceTicks(0, max, 4)) {
      const y = Math.round(yOf(v)) + 0.5;
      p.beginPath(); p.moveTo(left, y); p.lineTo(w - right, y); p.stroke();
      p.fillText(String(v), left - 4, y + 4);
    }
    p.textAlign = 'center';
    for (const step of niceTicks(s0, s1, 6)) {
      const x = Math.round(xOf(step)) + 0.5;
      p.beginPath(); p.moveTo(x, top); p.lineTo(x, h - bottom + 4); p.stroke();
      p.fillText(String(step), x, h - bottom + 15);
      const t = timeAt(step);
      if (t !== null) p.fillText('t ' + Number(t.toPrecision(3)), x, h - bottom + 28);
    }
    p.strokeStyle = '#444';
    p.beginPath(); p.moveTo(left + 0.5, top); p.lineTo(left + 0.5, h - bottom + 0.5); p.lineTo(w - right, h - bottom + 0.5); p.stroke();
    p.save();
    p.translate(11, (top + h - bottom) / 2);
    p.rotate(-Math.PI / 2);
    p.fillText('speed, spacing/step', 0, 0);
    p.restore();
    p.textAlign = 'left';
    p.fillText('step', 2, h - bottom + 15);
    if (clock.length) p.fillText('L/U', 2, h - bottom + 28);
    p.strokeStyle = '#1f5fbf';
    p.beginPath();
    pts.forEach((s, i) => {
      const x = xOf(s[0]);
      const y = yOf(speeds[i]);
      if (i === 0) p.moveTo(x, y); else p.lineTo(x, y);
    });
    p.stroke();
  }

  // Node indices under a pointer event, clamped to the grid.
  function nodeAt(event) {
    const f = state.frame;
    if (!f) return null;
    const r = view.getBoundingClientRect();
    const px = ((event.clientX - r.left) * view.width) / r.width;
    const py = ((event.clientY - r.top) * view.height) / r.height;
    const x = Math.min(f.nx - 1, Math.max(0, Math.floor(px / f.cell)));
    const y = Math.min(f.ny - 1, Math.max(0, f.ny - 1 - Math.floor(py / f.cell)));
    return [x, y];
  }

  function centre(node) {
    const f = state.frame;
    return [(node[0] + 0.5) * f.cell, (f.ny - 1 - node[1] + 0.5) * f.cell];
  }

  function redraw() {
    if (bitmap) ctx.drawImage(bitmap, 0, 0);
    const f = state.frame;
    if (!f) return;
    const s = state.status;
    if (s && s.probe && s.probe.x < f.nx && s.probe.y < f.ny) {
      const [cx, cy] = centre([s.probe.x, s.probe.y]);
      ctx.strokeStyle = '#000';
      ctx.lineWidth = 2;
      ctx.beginPath();
      ctx.arc(cx, cy, Math.max(4, f.cell), 0, 2 * Math.PI);
      ctx.stroke();
    }
    if (drag && drag.points.length) {
      ctx.strokeStyle = 'rgba(255, 0, 255, 0.9)';
      ctx.fillStyle = 'rgba(255, 0, 255, 0.35)';
      ctx.lineWidth = Math.max(1, drag.brush * f.cell);
      ctx.lineCap = 'round';
      const a = centre(drag.points[0]);
      const b = centre(drag.points[drag.points.length - 1]);
      ctx.beginPath();
      if (drag.shape === 'line') {
        drag.points.forEach((pt, i) => { const [x, y] = centre(pt); if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y); });
        if (drag.points.length === 1) ctx.lineTo(a[0] + 0.1, a[1]);
        ctx.stroke();
      } else if (drag.shape === 'rect') {
        ctx.fillRect(Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.abs(b[0] - a[0]) + f.cell, Math.abs(b[1] - a[1]) + f.cell);
      } else {
        ctx.arc(a[0], a[1], Math.hypot(b[0] - a[0], b[1] - a[1]), 0, 2 * Math.PI);
        ctx.fill();
      }
    }
  }

  view.addEventListener('pointerdown', (event) => {
    const node = nodeAt(event);
    if (!node) return;
    event.preventDefault();
    if ($('tool').value === 'probe') { send({ type: 'probe', x: node[0], y: node[1] }); return; }
    view.setPointerCapture(event.pointerId);
    drag = { shape: $('shape').value, brush: Number($('brush').value) || 1, points: [node] };
    redraw();
  });
  view.addEventListener('pointermove', (event) => {
    if (!drag) return;
    const node = nodeAt(event);
    if (!node) return;
    const last = drag.points[drag.points.length - 1];
    if (drag.shape === 'line') {
      if ((last[0] !== node[0] || last[1] !== node[1]) && drag.points.length < 2000) drag.points.push(node);
    } else {
      drag.points = [drag.points[0], node];
    }
    redraw();
  });
  function finishStroke(event) {
    if (!drag) return;
    const node = nodeAt(event);
    if (node && drag.shape !== 'line') drag.points = [drag.points[0], node];
    if (drag.shape !== 'line' && drag.points.length === 1) drag.points.push(drag.points[0]);
    const tool = $('tool').value;
    const message = { type: 'stroke', tool, shape: drag.shape, points: drag.points };
    if (drag.shape === 'line') message.brush = drag.brush;
    // The values the tool's node code takes, as the server's page lists them.
    const takes = ($('tool').selectedOptions[0].dataset.takes || '').split(' ');
    if (takes.includes('velocity')) { message.ux = Number($('inlet-ux').value); message.uy = Number($('inlet-uy').value); }
    if (takes.includes('density')) message.density = Number($('outlet-density').value);
    drag = null;
    send(message);
    redraw();
  }
  view.addEventListener('pointerup', finishStroke);
  view.addEventListener('pointercancel', () => { drag = null; redraw(); });

  const click = (id, make) => $(id).addEventListener('click', () => send(make()));
  click('pause', () => ({ type: 'pause' }));
  click('resume', () => ({ type: 'resume' }));
  click('step', () => ({ type: 'step', count: 1 }));
  click('stop', () => ({ type: 'stop' }));
  click('restart', () => ({ type: 'restart' }));
  click('set-nu', () => ({ type: 'physics', nu: Number($('nu').value) }));
  click('set-re', () => ({ type: 'physics', re: Number($('re').value) }));
  click('set-velocity', () => ({ type: 'physics', velocity: Number($('velocity').value) }));
  click('set-collision', () => $('collision').value === 'trt'
    ? { type: 'physics', collision: 'trt', trt_magic: Number($('trt-magic').value) }
    : { type: 'physics', collision: $('collision').value });
  $('collision').addEventListener('change', () => { $('trt-magic').disabled = $('collision').value !== 'trt'; });
  $('openings').addEventListener('change', () => send({ type: 'openings', rule: $('openings').value }));
  $('walls').addEventListener('change', () => send({ type: 'walls', rule: $('walls').value }));
  $('periodic').addEventListener('change', () => send({ type: 'periodic', edges: $('periodic').value }));
  click('set-force', () => ({ type: 'force', fx: Number($('force-x').value), fy: Number($('force-y').value) }));
  click('set-smagorinsky', () => ({ type: 'smagorinsky', cs: Number($('smagorinsky').value) }));
  click('half', () => ({ type: 'resize', factor: 0.5 }));
  click('double', () => ({ type: 'resize', factor: 2 }));
  click('resize', () => ({ type: 'resize', nx: Number($('nx').value) }));
  const sendView = () => send({ type: 'view', field: $('field').value, isolines: Number($('isolines').value) || 0,
                                arrows: $('arrows').value, colormap: $('colormap').value });
  for (const id of ['field', 'isolines', 'arrows', 'colormap']) $(id).addEventListener('change', sendView);

  $('mask').addEventListener('change', async () => {
    const file = $('mask').files[0];
    if (!file) return;
    // The header is the credential the server asks of every request that changes the run.
    const response = await fetch(withToken('mask'), { method: 'POST', body: file,
                                                      headers: { 'Content-Type': 'image/png', 'X-Strelo-Token': token } });
    const answer = await response.json().catch(() => ({ error: 'mask: the server gave no answer' }));
    if (answer.error) say(answer.error);
    $('mask').value = '';
  });

  window.addEventListener('resize', drawPlot);
  connect();
})();
