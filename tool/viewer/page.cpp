/*
 * Builds the HTML page that shows a scene in the browser with three.js. page() joins fixed markup,
 * the scene as JSON, optionally the frames as text, the two library scripts and the viewer script,
 * in that order, because the viewer script uses what comes before it. readLibraries() supplies the
 * library texts from disk. With the frames inlined the page fetches nothing more; without them the
 * script requests each frame when it is needed. The script decodes the chunks that encodeFrame()
 * writes, so the two must change together.
 */
#include "tool/viewer/page.h"

#include <fstream>
#include <sstream>

#ifndef ONDARA_THREE_DIR
// The build may define another directory, which must have the same layout below it as
// readLibraries() expects.
#define ONDARA_THREE_DIR "/usr/share/javascript/three"
#endif

namespace viewer {

namespace {

// Reads a whole file in binary mode, so line ends arrive unchanged. False when the file cannot be
// opened.
bool readText(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    // An empty file sets the fail bit of `s`, not of `in`, so it still counts as read and gives
    // empty text.
    s << in.rdbuf();
    out = s.str();
    return bool(in) || in.eof();
}

// A script body must not close its element early.
std::string scriptSafe(std::string s) {
    // Turns each "</script" into "<\/script". Inside a JavaScript string or regular expression
    // "\/" means the same as "/", so the library behaves as before, while the HTML parser no
    // longer sees an end tag. The step of 2 resumes the search just after the inserted backslash.
    for (std::size_t at = 0; (at = s.find("</script", at)) != std::string::npos; at += 2) s.replace(at, 2, "<\\/");
    return s;
}

// Leaves the body element open; page() closes it. The script finds the controls by their ids, so
// these must match. The attributes on body record how loading went: data-state goes from loading
// to ready or error, data-frames gets the number of frames, and data-checksum the checksum of the
// first frame's decoded heights, to compare with checksum() on this side.
const char *const kHead = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<title>ondara view</title>
<style>
html,body{margin:0;height:100%;background:#12141a;color:#dde;font:13px sans-serif;overflow:hidden}
#view{position:absolute;inset:0}
#bar{position:absolute;left:0;right:0;bottom:0;padding:6px 10px;background:rgba(18,20,26,.85);display:flex;gap:8px;align-items:center}
#bar input[type=range]{flex:1}
#info{position:absolute;left:10px;top:8px;background:rgba(18,20,26,.7);padding:6px 8px;line-height:1.5}
#error{position:absolute;left:10px;right:10px;top:40%;text-align:center;color:#f88;font-size:16px;display:none}
button{min-width:2.5em}
</style></head>
<body data-state="loading" data-frames="0" data-checksum="">
<div id="view"></div>
<div id="info"></div>
<div id="error"></div>
<div id="bar">
<button id="prev" title="previous frame">&#9664;|</button>
<button id="play" title="play / pause (space)">&#9654;</button>
<button id="next" title="next frame">|&#9654;</button>
<input id="scrub" type="range" min="0" max="0" value="0">
<span id="now"></span>
<label><input id="loop" type="checkbox" checked> loop</label>
<label>speed <select id="speed"><option>0.25</option><option>0.5</option><option selected>1</option><option>2</option><option>4</option></select></label>
</div>
)HTML";

// go() runs one load at a time: while busy it only notes the wanted frame, so asking for 4 and
// then 9 while 3 loads shows 3, then 9. tick() adds up fractions of frames in `owed`: at 30 fps,
// speed 0.5 and 60 calls a second each call adds 0.25, and a step is due once the sum reaches 1.
// Time spent loading is not counted, as `last` is reset. decode() checks the length before each
// read and again at the end, so a chunk of another layout fails instead of showing wrong heights.
const char *const kScript = R"JS(
(function () {
'use strict';
var body = document.body;
function fail(message) {
  body.setAttribute('data-state', 'error');
  var e = document.getElementById('error');
  e.textContent = 'ondara view: ' + message;
  e.style.display = 'block';
}
window.addEventListener('error', function (ev) { fail(ev.message || 'script error'); });
try {
var meta = JSON.parse(document.getElementById('meta').textContent);
function bytesOf(b64) {
  var s = atob(b64), out = new Uint8Array(s.length);
  for (var k = 0; k < s.length; ++k) out[k] = s.charCodeAt(k);
  return out;
}
var bin = new DataView(bytesOf(meta.bin).buffer);
var minX = bin.getFloat64(0, true), maxX = bin.getFloat64(8, true);
var minZ = bin.getFloat64(16, true), maxZ = bin.getFloat64(24, true);
var fps = bin.getFloat64(32, true), lowAll = bin.getFloat64(40, true), highAll = bin.getFloat64(48, true);
var frameCount = meta.frames.length;
var times = [];
for (var k = 0; k < frameCount; ++k) times.push(bin.getFloat64(56 + 8 * k, true));
var nx = meta.nx, nz = meta.nz, nodes = nx * nz;
var inline = document.getElementById('frames');
var lines = inline ? inline.textContent.split('\n').filter(function (l) { return l.length > 0; }) : null;
if (lines && lines.length !== frameCount) throw new Error('the page holds ' + lines.length + ' frames, not ' + frameCount);
if (frameCount === 0) throw new Error('no frames');

function fnv(q) {
  var h = 0x811c9dc5;
  for (var k = 0; k < q.length; ++k) {
    h = Math.imul(h ^ (q[k] & 0xff), 16777619);
    h = Math.imul(h ^ (q[k] >>> 8), 16777619);
  }
  return ('0000000' + (h >>> 0).toString(16)).slice(-8);
}
// One chunk: see tool/viewer/frames.h.
function decode(bytes) {
  var v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength), at = 0;
  function need(n) { if (at + n > bytes.byteLength) throw new Error('frame data of the wrong length'); }
  function f64() { need(8); var x = v.getFloat64(at, true); at += 8; return x; }
  function u32() { need(4); var x = v.getUint32(at, true); at += 4; return x; }
  var f = {};
  var lo = f64(), hi = f64(), span = (hi - lo) / 65535;
  f.q = new Uint16Array(nodes);
  f.heights = new Float32Array(nodes);
  need(2 * nodes);
  for (var k = 0; k < nodes; ++k) { var q = v.getUint16(at, true); at += 2; f.q[k] = q; f.heights[k] = lo + q * span; }
  f.low = lo; f.high = hi;
  var n = u32(), plo = [f64(), f64(), f64()], phi = [f64(), f64(), f64()];
  need(6 * n);
  f.particles = new Float32Array(3 * n);
  for (k = 0; k < 3 * n; ++k) {
    var a = k % 3;
    f.particles[k] = plo[a] + v.getUint16(at, true) * ((phi[a] - plo[a]) / 65535); at += 2;
  }
  var m = u32();
  need(24 * m);
  f.effectors = new Float32Array(3 * m);
  for (k = 0; k < 3 * m; ++k) f.effectors[k] = f64();
  if (at !== bytes.byteLength) throw new Error('frame data of the wrong length');
  return f;
}
var cache = new Map();
function load(k) {
  if (cache.has(k)) return Promise.resolve(cache.get(k));
  var got = lines ? Promise.resolve(bytesOf(lines[k]))
    : fetch('frame/' + k).then(function (r) {
        if (!r.ok) throw new Error('frame ' + k + ': HTTP ' + r.status);
        return r.arrayBuffer();
      }).then(function (b) { return new Uint8Array(b); });
  return got.then(function (b) {
    var f = decode(b);
    if (cache.size > 64) cache.delete(cache.keys().next().value);
    cache.set(k, f);
    return f;
  });
}

var fmt = function (x) { return Number(x.toPrecision(6)).toString(); };
document.getElementById('info').innerHTML = '';
function infoLine(t) { var d = document.createElement('div'); d.textContent = t; document.getElementById('info').appendChild(d); }
infoLine(meta.title + (meta.surface ? ': ' + meta.surface : ''));
if (nodes > 0) {
  infoLine('grid ' + nx + ' x ' + nz + ' nodes, X ' + fmt(minX) + ' to ' + fmt(maxX) + ', Z ' + fmt(minZ) + ' to ' + fmt(maxZ) + ' ' + meta.units);
  infoLine('heights ' + fmt(lowAll) + ' to ' + fmt(highAll) + ' (' + meta.source + ')');
}

var canvasTest = document.createElement('canvas');
if (!(canvasTest.getContext('webgl') || canvasTest.getContext('experimental-webgl'))) throw new Error('this browser gives no WebGL');
var renderer = new THREE.WebGLRenderer({antialias: true, preserveDrawingBuffer: true});
renderer.setPixelRatio(window.devicePixelRatio || 1);
var holder = document.getElementById('view');
holder.appendChild(renderer.domElement);
var scene3 = new THREE.Scene();
scene3.background = new THREE.Color(0x12141a);
var sizeX = Math.max(maxX - minX, 1e-6), sizeZ = Math.max(maxZ - minZ, 1e-6), size = Math.max(sizeX, sizeZ);
var centre = new THREE.Vector3((minX + maxX) / 2, (lowAll + highAll) / 2, (minZ + maxZ) / 2);
var camera = new THREE.PerspectiveCamera(45, 1, size / 1000, size * 100);
camera.position.set(centre.x + 0.2 * size, centre.y + 0.9 * size, centre.z + 1.2 * size);
var controls = new THREE.OrbitControls(camera, renderer.domElement);
controls.target.copy(centre);
controls.update();
scene3.add(new THREE.AmbientLight(0xffffff, 0.35));
var sun = new THREE.DirectionalLight(0xffffff, 0.8);
sun.position.set(0.3, 1, 0.5);
scene3.add(sun);

var mesh = null, positions = null, colours = null, geometry = null;
if (nodes > 0) {
  geometry = new THREE.BufferGeometry();
  positions = new Float32Array(3 * nodes);
  colours = new Float32Array(3 * nodes);
  for (var j = 0; j < nz; ++j)
    for (var i = 0; i < nx; ++i) {
      var p = 3 * (j * nx + i);
      positions[p] = nx > 1 ? minX + (maxX - minX) * i / (nx - 1) : minX;
      positions[p + 2] = nz > 1 ? minZ + (maxZ - minZ) * j / (nz - 1) : minZ;
    }
  var index = [];
  for (j = 0; j + 1 < nz; ++j)
    for (i = 0; i + 1 < nx; ++i) {
      var a = j * nx + i, b = a + 1, c = a + nx, d = c + 1;
      index.push(a, c, b, b, c, d);
    }
  geometry.setIndex(index);
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setAttribute('color', new THREE.BufferAttribute(colours, 3));
  mesh = new THREE.Mesh(geometry, new THREE.MeshPhongMaterial({vertexColors: THREE.VertexColors, side: THREE.DoubleSide, shininess: 40}));
  scene3.add(mesh);
}
var pointGeometry = new THREE.BufferGeometry();
var points = new THREE.Points(pointGeometry, new THREE.PointsMaterial({color: 0xe8f4ff, size: size / 150}));
scene3.add(points);
var markers = [];
var markerGeometry = new THREE.SphereBufferGeometry(size / 60, 12, 8);
var markerMaterial = new THREE.MeshPhongMaterial({color: 0xff5533});

// Deep blue through cyan to white, over the whole run's range.
function colour(h, out, at) {
  var t = highAll > lowAll ? (h - lowAll) / (highAll - lowAll) : 0.5;
  t = Math.min(1, Math.max(0, t));
  out[at] = t < 0.5 ? 0.05 : 0.05 + 1.9 * (t - 0.5);
  out[at + 1] = 0.2 + 0.75 * t;
  out[at + 2] = 0.45 + 0.55 * t;
}
function show(f) {
  if (mesh) {
    for (var k = 0; k < nodes; ++k) { positions[3 * k + 1] = f.heights[k]; colour(f.heights[k], colours, 3 * k); }
    geometry.attributes.position.needsUpdate = true;
    geometry.attributes.color.needsUpdate = true;
    geometry.computeVertexNormals();
  }
  pointGeometry.setAttribute('position', new THREE.BufferAttribute(f.particles, 3));
  pointGeometry.computeBoundingSphere();
  var m = f.effectors.length / 3;
  while (markers.length < m) { var s = new THREE.Mesh(markerGeometry, markerMaterial); markers.push(s); scene3.add(s); }
  for (var k2 = 0; k2 < markers.length; ++k2) {
    markers[k2].visible = k2 < m;
    if (k2 < m) markers[k2].position.set(f.effectors[3 * k2], f.effectors[3 * k2 + 1], f.effectors[3 * k2 + 2]);
  }
}
function resize() {
  var w = holder.clientWidth || 640, h = holder.clientHeight || 480;
  renderer.setSize(w, h);
  camera.aspect = w / h;
  camera.updateProjectionMatrix();
}
window.addEventListener('resize', function () { resize(); draw(); });
resize();
function draw() { renderer.render(scene3, camera); }
controls.addEventListener('change', draw);

var current = 0, playing = false, wanted = 0, busy = false;
var scrub = document.getElementById('scrub'), now = document.getElementById('now');
var playButton = document.getElementById('play'), loop = document.getElementById('loop');
var speed = document.getElementById('speed');
scrub.max = String(frameCount - 1);
function label() {
  now.textContent = 'frame ' + meta.frames[current] + '  t = ' + times[current].toFixed(3) + ' s  (' + (current + 1) + '/' + frameCount + ')';
}
function go(k) {
  wanted = Math.max(0, Math.min(frameCount - 1, k));
  if (busy) return Promise.resolve();
  busy = true;
  var target = wanted;
  return load(target).then(function (f) {
    current = target; show(f); draw(); label(); scrub.value = String(current);
    busy = false;
    if (wanted !== current) return go(wanted);
  }, function (e) { busy = false; fail(e.message); });
}
function setPlaying(p) { playing = p; playButton.innerHTML = p ? '&#10074;&#10074;' : '&#9654;'; last = null; }
playButton.onclick = function () { setPlaying(!playing); };
document.getElementById('prev').onclick = function () { setPlaying(false); go(current - 1); };
document.getElementById('next').onclick = function () { setPlaying(false); go(current + 1); };
scrub.oninput = function () { go(Number(scrub.value)); };
window.addEventListener('keydown', function (e) {
  if (e.key === ' ') { setPlaying(!playing); e.preventDefault(); }
  else if (e.key === 'ArrowRight') { setPlaying(false); go(current + 1); }
  else if (e.key === 'ArrowLeft') { setPlaying(false); go(current - 1); }
});
var last = null, owed = 0;
function tick(t) {
  requestAnimationFrame(tick);
  if (!playing || busy) { last = null; return; }
  if (last !== null) owed += (t - last) / 1000 * fps * Number(speed.value);
  last = t;
  if (owed < 1) return;
  var step = Math.floor(owed); owed -= step;
  var next = current + step;
  if (next >= frameCount) {
    if (loop.checked) next = next % frameCount;
    else { next = frameCount - 1; setPlaying(false); }
  }
  go(next);
}
body.setAttribute('data-frames', String(frameCount));
// #frame=N opens at frame N.
var start = 0, asked = /frame=(-?[0-9]+)/.exec(location.hash);
if (asked) { var at = meta.frames.indexOf(Number(asked[1])); if (at >= 0) start = at; }
load(0).then(function (f) {
  body.setAttribute('data-checksum', fnv(f.q));
  return load(start);
}).then(function (f) {
  current = start; show(f); draw(); label(); scrub.value = String(current);
  var gl = renderer.getContext();
  if (gl.isContextLost()) throw new Error('WebGL context lost');
  body.setAttribute('data-state', 'ready');
  requestAnimationFrame(tick);
}).catch(function (e) { fail(e.message); });
} catch (e) { fail(e.message); }
})();
)JS";

} // namespace

// Reads both library files, or returns false with a message naming both paths, as it does not tell
// which one failed. After a failure threeJs may already be filled.
bool readLibraries(std::string &threeJs, std::string &orbitJs, std::string &error) {
    const std::string dir = ONDARA_THREE_DIR;
    // This OrbitControls.js is the plain script form, which adds itself to the global THREE
    // object; the viewer script relies on that global and not on module imports.
    const std::string three = dir + "/three.min.js", orbit = dir + "/examples/js/controls/OrbitControls.js";
    if (!readText(three, threeJs) || !readText(orbit, orbitJs)) {
        error = "cannot read three.js (" + three + " and " + orbit +
                "); install Debian's libjs-three (scripts/install-deps)";
        return false;
    }
    return true;
}

// When given, `frames` must hold one non-empty base64 chunk from encodeFrame() per scene frame, in
// the same order. The script pairs lines with frames by position, skips empty lines and stops with
// an error when the counts differ.
std::string page(const Scene &scene, const std::string &threeJs, const std::string &orbitJs,
                 const std::vector<std::string> *frames) {
    std::string out = kHead;
    // The browser does not run a script element of this type, so it serves as a container for
    // data. jsonString() escapes '<' and base64 has none, so nothing in the JSON can end the
    // element early and scriptSafe() is not needed.
    out += "<script id=\"meta\" type=\"application/json\">" + sceneJson(scene) + "</script>\n";
    // Leaving the element out is the signal for the script to fetch frame/K. K is the position in
    // scene.frames, not the frame number: for a run of frames 10 to 12 the first request is
    // frame/0.
    if (frames) {
        std::size_t size = 0;
        for (const auto &f : *frames) size += f.size() + 1;
        // Inlined frames can make the page large, so space is set aside once instead of growing in
        // steps. The last term is only an allowance for the remaining text; exceeding it costs
        // another allocation.
        out.reserve(out.size() + size + threeJs.size() + orbitJs.size() + 20000);
        out += "<script id=\"frames\" type=\"text/plain\">\n";
        for (const auto &f : *frames) {
            // Goes in unescaped, which holds only because base64 text contains neither '<' nor a
            // line break.
            out += f;
            // The line break separates the frames. The one after the opening tag makes an empty
            // first line, which the script filters out before counting.
            out += '\n';
        }
        out += "</script>\n";
    }
    // Must come before the controls, which need the THREE global as soon as they run.
    out += "<script>\n" + scriptSafe(threeJs) + "\n</script>\n";
    out += "<script>\n" + scriptSafe(orbitJs) + "\n</script>\n";
    // Comes last because it runs as soon as it is parsed, and by then the controls, the "meta" and
    // "frames" elements and both libraries have to exist. It is added without scriptSafe(), so the
    // text of kScript must never contain a closing script tag, not even in a comment.
    out += "<script>" + std::string(kScript) + "</script>\n</body></html>\n";
    return out;
}

} // namespace viewer
