// The station's page: draws what the station's event stream says. Each event
// carries a whole part (the image, one unit, the totals, the summary), so the
// page only ever replaces what it shows; a stream that drops is opened again
// and its first events bring every part as it stands.
'use strict';

const page = {
  rows: new Map(),  // unit index -> its table row
  ended: false,
  stopping: false,
  retry: null,
  source: null,
};

function byId(id) {
  return document.getElementById(id);
}

function setStream(state) {
  document.body.dataset.stream = state;
  const words = {
    connecting: 'Connecting…',
    live: 'Live',
    reconnecting: 'Connection lost: reconnecting…',
    ended: 'The station has ended',
  };
  byId('connection').textContent = words[state];
}

function baseName(path) {
  const parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1] || String(path);
}

function showStation(station) {
  byId('image-name').textContent = baseName(station.image);
  byId('image-name').title = station.image;
  byId('image-version').textContent = station.image_version ?? 'unknown';
  const digest = byId('image-digest');
  digest.textContent = String(station.image_sha256).slice(0, 12);
  digest.title = station.image_sha256;
  page.watching = Boolean(station.watching);
  showNoUnits();
}

function showNoUnits() {
  byId('no-units').hidden = !(page.watching && page.rows.size === 0 && !page.ended);
}

function cell(row, name) {
  const td = document.createElement('td');
  td.className = name;
  row.appendChild(td);
  return td;
}

// A unit's row, made once with every cell it will ever need.
function rowOf(index) {
  let row = page.rows.get(index);
  if (row) {
    return row;
  }
  row = document.createElement('tr');
  row.dataset.index = String(index);
  cell(row, 'port');
  cell(row, 'identity');
  cell(row, 'state');
  const progress = cell(row, 'progress');
  const line = document.createElement('div');
  line.className = 'progress-line';
  const bar = document.createElement('progress');
  bar.max = 100;
  bar.value = 0;
  const percent = document.createElement('span');
  percent.className = 'percent';
  line.append(bar, percent);
  progress.appendChild(line);
  cell(row, 'speed');
  const result = cell(row, 'result');
  const word = document.createElement('span');
  word.className = 'word';
  const gone = document.createElement('span');
  gone.className = 'gone';
  const failure = document.createElement('div');
  failure.className = 'failure';
  const step = document.createElement('span');
  step.className = 'step';
  const message = document.createElement('span');
  message.className = 'message';
  failure.append(step, message);
  result.append(word, gone, failure);

  // Rows stay in the order of their units' indexes, whatever order they came in.
  const tbody = byId('units').tBodies[0];
  let before = null;
  for (const other of tbody.rows) {
    if (Number(other.dataset.index) > index) {
      before = other;
      break;
    }
  }
  tbody.insertBefore(row, before);
  page.rows.set(index, row);
  showNoUnits();
  return row;
}

function speedText(unit) {
  if (unit.state !== 'sending' || !(unit.bytes_per_second > 0)) {
    return '';
  }
  return (unit.bytes_per_second / 1000).toFixed(1) + ' kB/s';
}

function showUnit(unit) {
  const row = rowOf(unit.index);
  const part = (name) => row.querySelector('.' + name);
  row.dataset.state = unit.state;
  row.dataset.result = unit.result ?? '';
  row.classList.toggle('left', Boolean(unit.left));
  part('port').textContent = unit.port;
  const identity = unit.usb_serial ?? unit.location;
  part('identity').textContent = identity ?? '–';
  part('identity').classList.toggle('unknown', identity === null);
  part('state').textContent = unit.state;
  row.querySelector('progress').value = unit.percent;
  part('percent').textContent = unit.percent + '%';
  part('speed').textContent = speedText(unit);
  let word = unit.result ?? '';
  if (unit.result === 'verified' && unit.version_after) {
    word += ' (' + unit.version_after + ')';
  }
  if (unit.retries > 0) {
    word += word ? ', ' : '';
    word += unit.retries === 1 ? '1 retry' : unit.retries + ' retries';
  }
  part('word').textContent = word;
  part('gone').textContent = unit.left ? 'unplugged' : '';
  const failed = unit.failed_step !== null || (unit.message ?? '') !== '';
  part('failure').hidden = !failed;
  part('step').textContent = unit.failed_step ? unit.failed_step + ': ' : '';
  part('message').textContent = unit.message ?? '';
}

function showTotals(totals) {
  byId('totals').textContent = totals.words;
  document.title = totals.words + ' – QV-7730 station';
  if (totals.stopping) {
    showStopping();
  }
  if (totals.ended) {
    page.ended = true;
  }
}

function showSummary(summary) {
  page.ended = true;
  const ended = byId('ended');
  let text = summary.ok
    ? 'The station has ended: every unit verified.'
    : 'The station has ended: not every unit verified; each one\'s result says why.';
  if (summary.records_lost > 0) {
    text += ' ' + summary.records_lost + ' of its records could not be written to the history.';
  }
  ended.textContent = text;
  ended.classList.toggle('bad', !summary.ok);
  ended.hidden = false;
  byId('stop-area').hidden = true;
  showNoUnits();
  if (page.source) {
    page.source.close();
    page.source = null;
  }
  setStream('ended');
}

function showStopping() {
  page.stopping = true;
  byId('stop-question').hidden = true;
  const stop = byId('stop');
  stop.hidden = false;
  stop.disabled = true;
  stop.textContent = 'Stopping…';
}

function handler(show) {
  return (event) => {
    let part;
    try {
      part = JSON.parse(event.data);
    } catch {
      return;  // a part cut short; the next one says it again
    }
    show(part);
  };
}

function connect() {
  page.retry = null;
  const source = new EventSource('/events');
  page.source = source;
  source.onopen = () => setStream('live');
  source.onerror = () => {
    if (page.ended) {
      return;
    }
    setStream('reconnecting');
    // The browser opens the stream again on its own while it can; once it
    // gives up (an answer that is not a stream), start over a little later.
    if (source.readyState === EventSource.CLOSED && page.retry === null) {
      page.retry = setTimeout(connect, 2000);
    }
  };
  source.addEventListener('station', handler(showStation));
  source.addEventListener('unit', handler(showUnit));
  source.addEventListener('totals', handler(showTotals));
  source.addEventListener('summary', handler(showSummary));
}

async function stop() {
  showStopping();
  try {
    const answer = await fetch('/stop', { method: 'POST', credentials: 'same-origin' });
    if (!answer.ok) {
      throw new Error('the station answered ' + answer.status);
    }
  } catch (error) {
    page.stopping = false;
    const button = byId('stop');
    button.disabled = false;
    button.textContent = 'Stop';
    byId('connection').textContent = 'Could not stop the station (' + error.message + '): try again.';
  }
}

function ask(asking) {
  byId('stop').hidden = asking;
  byId('stop-question').hidden = !asking;
  (asking ? byId('stop-cancel') : byId('stop')).focus();
}

document.addEventListener('DOMContentLoaded', () => {
  // The token stays in the browser's cookie, not in the address bar for
  // anyone to read over a shoulder or from the history.
  if (new URLSearchParams(location.search).has('token')) {
    history.replaceState(null, '', location.pathname);
  }
  byId('stop').addEventListener('click', () => ask(true));
  byId('stop-cancel').addEventListener('click', () => ask(false));
  byId('stop-confirm').addEventListener('click', stop);
  setStream('connecting');
  connect();
});
