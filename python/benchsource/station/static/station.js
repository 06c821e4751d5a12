// The live parts of the station's pages: server-sent events drawn into the page. Every
// text goes in through textContent, never as markup.
"use strict";

function el(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}

function number(value) {
  return value === null ? "NaN" : String(Number(value.toPrecision(8)));
}

function minutes(seconds) {
  if (seconds === null || seconds === undefined) return "";
  const m = Math.floor(seconds / 60), s = seconds % 60;
  return m ? `${m} min ${s} s left` : `${s} s left`;
}

// The station page: a card per board.
function stationPage() {
  const source = new EventSource("/events");
  source.addEventListener("boards", (message) => {
    for (const state of JSON.parse(message.data)) drawCard(state);
  });
}

function drawCard(state) {
  const card = document.getElementById(`board-${state.board}`);
  if (!card) return;
  const field = (name) => card.querySelector(`[data-field="${name}"]`);
  const job = state.job;
  card.classList.remove("pass", "fail", "aborted", "incomplete", "error", "running", "queued");
  if (!job) {
    field("what").textContent = "idle";
    return;
  }
  const done = job.state === "done";
  card.classList.add(done ? job.verdict : job.state);
  let what = done ? job.verdict.toUpperCase() : job.state;
  if (job.state === "queued" && state.position) what = `queued (${state.position} in line)`;
  if (job.state === "running" && job.group) what = `running: ${job.group}`;
  field("what").textContent = what;
  field("link").href = `/jobs/${job.id}`;
  field("link").hidden = false;
  field("unit").textContent = `${job.unit} · ${job.operator} · ${job.plan}`;
  const progress = field("progress");
  progress.max = job.due || 1;
  progress.value = done ? progress.max : job.done;
  field("group").textContent = job.state === "running" && job.due ?
    `${job.done} of ${job.due} readings ${minutes(job.left) ? "· " + minutes(job.left) : ""}` : "";
  field("counts").textContent = job.passed || job.failed ? `${job.passed} passed, ${job.failed} failed` : "";
  field("abort").disabled = done;
}

// The run page: bars per group, result lines, the sweep, the verdict.
function runPage(jobId) {
  const view = new RunView();
  const source = new EventSource(`/jobs/${jobId}/events`);
  source.addEventListener("state", (message) => view.state(JSON.parse(message.data)));
  source.addEventListener("feed", (message) => view.event(JSON.parse(message.data)));
  source.addEventListener("console", (message) => view.console(JSON.parse(message.data)));
  source.addEventListener("end", (message) => {
    view.state(JSON.parse(message.data));
    view.end(JSON.parse(message.data));
    source.close();
  });
}

class RunView {
  constructor() {
    this.groups = new Map();
    this.sweeps = new Map();
    this.seen = -1;
    this.lines = document.querySelector("#lines tbody");
    this.drawPending = false;
  }

  state(job) {
    document.getElementById("state").textContent = job.state === "running" && job.group ?
      `running: ${job.group}` : (job.state === "done" ? "done" : job.state);
  }

  event(data) {
    // A stream reconnected is sent the run again from its start: skip what is drawn.
    if (data.seq <= this.seen) return;
    this.seen = data.seq;
    const handler = this[`on_${data.event}`];
    if (handler) handler.call(this, data);
  }

  on_group_begin(data) {
    const row = el("div", undefined, "group-bar");
    row.append(el("span", data.title));
    const bar = el("progress");
    bar.max = data.due || 1;
    bar.value = 0;
    const count = el("small", data.due ? `0 of ${data.due}` : "");
    row.append(bar, " ", count);
    document.getElementById("groups").append(row);
    this.groups.set(data.group, { bar, count, due: data.due });
  }

  on_reading(data) {
    const group = this.groups.get(data.group);
    if (!group) return;
    group.bar.max = data.due || group.bar.max;
    group.bar.value = data.index + 1;
    group.count.textContent = `${data.index + 1} of ${data.due}`;
  }

  on_group_end(data) {
    const group = this.groups.get(data.group);
    if (!group) return;
    group.bar.max = Math.max(1, data.due, data.readings);
    group.bar.value = group.bar.max;
    group.count.textContent = `${data.readings} of ${data.due} · done`;
  }

  on_line(data) {
    const row = el("tr");
    row.className = data.passed ? "passed" : "failed";
    row.dataset.position = data.position;
    row.append(el("td", String(data.position), "num"), el("td", data.group), el("td", data.name, "name"),
      el("td", number(data.value), "num"), el("td", number(data.low), "num"), el("td", number(data.high), "num"),
      el("td", data.unit), el("td", data.passed ? "PASS" : "FAIL", data.passed ? "pass result" : "fail result"));
    this.lines.append(row);
  }

  on_sweep_begin(data) {
    const names = data.columns.map((c) => c.name);
    let y = names.indexOf("ACCURACY");
    if (y < 0) y = names.length > 1 ? 1 : 0;
    this.sweeps.set(data.sweep, { name: data.name, x: 0, y, yName: names[y] || "", rows: [] });
    this.current = data.sweep;
    document.getElementById("sweep-name").textContent = `${data.name} (${names[y] || ""} against ${names[0] || ""})`;
    this.scheduleDraw();
  }

  on_sweep_row(data) {
    const sweep = this.sweeps.get(data.sweep);
    if (!sweep) return;
    sweep.rows.push(data.values);
    if (data.sweep === this.current) this.scheduleDraw();
  }

  on_run_end(data) {
    const links = document.getElementById("links");
    if (data.record !== "store") return;
    const item = el("li", `${data.verdict.toUpperCase()}: `);
    for (const [words, path] of [["report", "report"], ["JSON", "export/json"], ["JUnit", "export/junit"],
      ["CSV", "export/csv"]]) {
      const link = el("a", words);
      link.href = `/runs/${data.run}/${path}`;
      item.append(link, " ");
    }
    links.append(item);
  }

  scheduleDraw() {
    if (this.drawPending) return;
    this.drawPending = true;
    requestAnimationFrame(() => { this.drawPending = false; this.draw(); });
  }

  draw() {
    const svg = document.getElementById("sweep");
    const sweep = this.sweeps.get(this.current);
    svg.replaceChildren();
    if (!sweep) return;
    const points = sweep.rows.filter((r) => r[sweep.x] !== null && r[sweep.y] !== null);
    if (!points.length) return;
    const xs = points.map((r) => r[sweep.x]), ys = points.map((r) => r[sweep.y]);
    const x0 = Math.min(...xs), x1 = Math.max(...xs), y0 = Math.min(...ys), y1 = Math.max(...ys);
    const sx = (v) => 20 + 600 * (x1 > x0 ? (v - x0) / (x1 - x0) : 0.5);
    const sy = (v) => 220 - 200 * (y1 > y0 ? (v - y0) / (y1 - y0) : 0.5);
    const ns = "http://www.w3.org/2000/svg";
    const axis = document.createElementNS(ns, "line");
    axis.setAttribute("x1", "20"); axis.setAttribute("x2", "620");
    axis.setAttribute("y1", String(sy(Math.min(Math.max(0, y0), y1)))); axis.setAttribute("y2", axis.getAttribute("y1"));
    // The points as small squares: a sweep's rows need not come in the order of its x.
    const marks = document.createElementNS(ns, "path");
    marks.setAttribute("d", points.map((r) => `M${sx(r[sweep.x]).toFixed(1)} ${sy(r[sweep.y]).toFixed(1)}h2v2h-2z`).join(""));
    marks.dataset.points = String(points.length);
    svg.append(axis, marks);
  }

  console(text) {
    const pre = document.getElementById("console");
    pre.textContent += (pre.textContent ? "\n" : "") + text;
  }

  end(job) {
    const verdict = document.getElementById("verdict");
    verdict.textContent = job.verdict.toUpperCase();
    verdict.className = `verdict ${job.verdict}`;
    verdict.hidden = false;
  }
}

// The line page: a card per station of the line, each drawn whole from its latest state.
// Each announcement drawn: its station, state and readings done, when its run told it
// and when it was drawn (ms since 1970), for the tests and bench/line_bench.py.
const lineShown = [];

function linePage() {
  const cards = new Map();
  for (const card of document.querySelectorAll("#line .line-card")) cards.set(card.dataset.station, card);
  const draw = (state) => {
    let card = cards.get(state.station);
    if (!card) {
      card = lineCard();
      cards.set(state.station, card);
      const after = [...cards.keys()].sort().find((name) => name > state.station);
      document.getElementById("line").insertBefore(card, after === undefined ? null : cards.get(after));
      document.getElementById("line-empty").hidden = true;
    }
    drawStation(card, state);
  };
  const source = new EventSource("/line/events");
  source.addEventListener("line", (message) => { for (const state of JSON.parse(message.data)) draw(state); });
  source.addEventListener("station", (message) => {
    const state = JSON.parse(message.data);
    draw(state);
    if (state.time) lineShown.push([state.station, state.state, state.done, Date.parse(state.time), Date.now()]);
  });
}

function lineCard() {
  const card = el("section", undefined, "card line-card");
  card.append(el("h2"));
  card.firstChild.dataset.field = "station";
  const box = el("div", undefined, "state");
  for (const [tag, name, className] of [["span", "what", "what"], ["div", "unit", "unit"], ["div", "group", "group"],
    ["progress", "progress", ""], ["div", "last", "last"], ["div", "yield", "yield"]]) {
    const node = el(tag, undefined, className);
    node.dataset.field = name;
    box.append(node);
  }
  card.append(box);
  return card;
}

function drawStation(card, state) {
  const field = (name) => card.querySelector(`[data-field="${name}"]`);
  const running = state.state === "running";
  card.dataset.station = state.station;
  card.dataset.run = state.run;
  card.className = `card line-card ${running ? "running" : state.verdict}`;
  field("station").textContent = state.station;
  const kind = state.kind === "output" ? `output:${state.selector}` : state.kind;
  field("what").textContent = running ? `running: ${kind}` : (state.verdict ? state.verdict.toUpperCase() : "idle");
  field("unit").textContent = state.unit ? `${state.unit} · ${state.operator}` : "";
  field("group").textContent = running ?
    `${state.group}${state.due ? ` · ${state.done} of ${state.due} readings` : ""}` : "";
  const progress = field("progress");
  progress.max = running ? state.due || 1 : 1;
  progress.value = running ? state.done : (state.verdict ? 1 : 0);
  field("last").textContent = running && state.verdict ? `last: ${state.verdict.toUpperCase()}` :
    (!running && state.run ? `last run: ${kind}${state.ended ? `, ended ${state.ended.slice(11, 19)} UTC` : ""}` : "");
  const y = state.yield;
  field("yield").textContent = `today: ${y.percent === null ? "no judged runs" : `yield ${y.percent.toFixed(1)} %`}` +
    ` · ${y.pass} pass · ${y.fail} fail · ${y.aborted} aborted · ${y.incomplete} incomplete`;
}

document.addEventListener("DOMContentLoaded", () => {
  const page = document.body.dataset.page;
  if (page === "line" && document.getElementById("line")) linePage();
  if (page === "station") stationPage();
  if (page === "run") runPage(document.body.dataset.job);
});
