// Renders the generated ISF file in an independent ISF renderer, the npm
// package interactive-shader-format (WebGL) in headless Chromium on SwiftShader,
// and compares every picture with the plugin's own, rendered by morvanta-render
// with the same picture and the same values.
//
// Usage: node compare.mjs --render MORVANTA_RENDER --isf FILE --picture PNG
//                         --work DIR [--chromium PATH] [--only WxH] [--look NAME]
//                         [--keep 1]
// --only and --look run one size or one look of the table; --keep 1 also
// writes the ISF renders as PNGs into DIR.
// Exit status: 0 all within tolerance, 1 a difference too large or a failure.

import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const RENDERER_DIR = path.join(HERE, 'node_modules', 'interactive-shader-format');

// The looks, as morvanta-render's --set values; the ISF file gets the same.
const LOOKS = {
  defaults: {},
  'framed face': {
    faceSize: 0.3, frameThickness: 0.015, windowWidth: 0.5, windowHeight: 0.7,
    blackBackground: 1,
  },
  'full frame': { fullFrame: 1 },
  'soft edge with flip': { edgeSoftness: 0.12, flipFace: 1, windowWidth: 0.8, windowHeight: 0.8 },
  'strong smear': { fullFrame: 1, echoSmear: 1, echoDither: 0.6 },
  'echo off': { echoAmount: 0 },
};
const ALL_LOOKS = Object.keys(LOOKS);

// Every look at the two small sizes; at the trail's sizes the looks whose
// window is large enough for the trail (full frame, strong smear): the others
// are drawn there as at 1920 x 1080, and each render at these sizes costs tens
// of seconds on a software rasteriser.
const SIZES = [
  { width: 640, height: 360, looks: ALL_LOOKS },
  { width: 1920, height: 1080, looks: ALL_LOOKS },
  { width: 2560, height: 1600, looks: ['full frame', 'strong smear'] },
  { width: 3840, height: 2160, looks: ['full frame', 'strong smear'] },
];

// Windows of more pixels than this take their smear from the trail.
const TRAIL_AREA_THRESHOLD = 2560 * 1440;
const TRAIL_TEXEL_BUDGET = 1105920;

// At most this share of the samples (channels) may differ by more than 2/255.
const SHARE_LIMIT = 0.001;
const NEAR = 2;
// The largest difference on a pixel whose dither hash is off every step (see
// hashOnStep; the pixels on a step count only towards the share above):
// SwiftShader filters the picture with finer weights than Mesa, which the
// key's steep ramps amplify at sharp edges (measured up to 7/255). With the
// trail, its texels are 32-bit float here and 16-bit in the plugin, and the
// reduced-resolution trail is filtered where the smear is steep (measured up
// to 19/255 at 2560 x 1600, 10/255 at 3840 x 2160).
const MAX_INLINE = 16;
const MAX_TRAIL = 24;

function parseArgs(argv) {
  const args = { chromium: '/usr/bin/chromium' };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (argv[i + 1] === undefined) throw new Error(`${argv[i]} needs a value`);
    args[key] = argv[i + 1];
  }
  for (const key of ['render', 'isf', 'picture', 'work']) {
    if (!args[key]) throw new Error(`--${key} is required`);
  }
  return args;
}

// RGBA bytes of a picture, top row first, through ffmpeg (no colour handling).
function decodeRgba(file) {
  const probe = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
    'stream=width,height', '-of', 'csv=p=0', file], { encoding: 'utf8' });
  if (probe.status !== 0) throw new Error(`ffprobe ${file}: ${probe.stderr}`);
  const [width, height] = probe.stdout.trim().split(',').map(Number);
  const run = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgba',
    '-'], { maxBuffer: 1 << 30 });
  if (run.status !== 0) throw new Error(`ffmpeg ${file}: ${run.stderr}`);
  if (run.stdout.length !== width * height * 4) throw new Error(`ffmpeg ${file}: short output`);
  return { width, height, data: run.stdout };
}

function renderPlugin(args, size, lookName) {
  const out = path.join(args.work, `plugin-${size.width}x${size.height}-${lookName.replace(/ /g, '-')}.png`);
  const sets = Object.entries(LOOKS[lookName]).flatMap(([name, value]) => ['--set', `${name}=${value}`]);
  const run = spawnSync(args.render, [args.picture, '-o', out, '--size',
    // --premultiplied: the canvas holds the colour as the program wrote it,
    // premultiplied like the plugin's own frame; the tool's PNG is otherwise
    // straight alpha.
    `${size.width}x${size.height}`, '--stretch', '--premultiplied', ...sets], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`morvanta-render failed (${run.status}): ${run.stderr}`);
  return decodeRgba(out);
}

// The package's CommonJS modules, wrapped so the page can load them without a
// bundler. (Its prebuilt browser bundle is older than its modules: it lacks
// IMG_SIZE.)
function rendererBundle() {
  const files = ['lib/main.js', 'lib/ISFRenderer.js', 'lib/ISFGLState.js', 'lib/ISFGLProgram.js',
    'lib/ISFBuffer.js', 'lib/ISFParser.js', 'lib/ISFTexture.js', 'lib/ISFLineMapper.js',
    'lib/ISFUpgrader.js', 'lib/MetadataExtractor.js', 'vendor/math.js', 'vendor/json_parse.js'];
  const modules = files.map((file) => {
    const source = readFileSync(path.join(RENDERER_DIR, file), 'utf8');
    return `${JSON.stringify(file)}: function (module, exports, require) {\n${source}\n}`;
  });
  return `(function () {
  const defs = {${modules.join(',\n')}};
  const cache = {};
  function load(file) {
    if (!cache[file]) {
      const module = { exports: {} };
      cache[file] = module;
      defs[file].call(module.exports, module, module.exports, (name) => {
        if (name === 'crypto') return window.crypto;
        const parts = file.split('/').slice(0, -1);
        for (const part of name.split('/')) {
          if (part === '..') parts.pop(); else if (part !== '.') parts.push(part);
        }
        let resolved = parts.join('/');
        if (!resolved.endsWith('.js')) resolved += '.js';
        if (!defs[resolved]) throw new Error('no module ' + resolved);
        return load(resolved);
      });
    }
    return cache[file].exports;
  }
  window.ISF = load('lib/main.js');
  window.ISFMath = load('vendor/math.js');
})();`;
}

// Runs in the page: renders the ISF source with the given values on a canvas of
// the given size and answers its pixels, bottom row first, as base64.
async function renderInPage({ source, values, width, height, picture }) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  // No multisampling: the plugin's output has none.
  const gl = canvas.getContext('webgl', {
    antialias: false, preserveDrawingBuffer: true, premultipliedAlpha: false, alpha: true,
  });
  if (!gl) throw new Error('no WebGL context');
  // The renderer allocates FLOAT targets without enabling the extensions that
  // make float textures, rendering into them and filtering them legal in
  // WebGL 1; an ISF host enables them itself.
  for (const name of ['OES_texture_float', 'WEBGL_color_buffer_float', 'OES_texture_float_linear']) {
    if (!gl.getExtension(name)) throw new Error(`WebGL lacks ${name}`);
  }

  const image = document.createElement('canvas');
  image.width = picture.width;
  image.height = picture.height;
  const bytes = Uint8ClampedArray.from(atob(picture.base64), (c) => c.charCodeAt(0));
  image.getContext('2d').putImageData(new ImageData(bytes, picture.width, picture.height), 0, 0);

  const renderer = new window.ISF.Renderer(gl);
  // The renderer substitutes only the first occurrence of each $NAME in a size
  // expression (String.replace with a string), takes $WIDTH and $HEIGHT from
  // the canvas's layout size rather than its pixels, and writes booleans as
  // true/false. Substitute every occurrence with numbers, then let its own
  // math library evaluate the expression.
  renderer.evaluateSize = function evaluateSize(destination, formula) {
    const names = { WIDTH: destination.width, HEIGHT: destination.height };
    for (const name of Object.keys(this.uniforms)) {
      const value = this.uniforms[name].value;
      if (typeof value === 'number' || typeof value === 'boolean') names[name] = Number(value);
    }
    const text = String(formula).replace(/\$([A-Za-z_][A-Za-z0-9_]*)/g, (whole, name) => {
      if (!(name in names)) throw new Error(`size expression names unknown ${whole}`);
      return String(names[name]);
    });
    if (!this.math) this.math = new window.ISFMath();
    return this.math.eval(text);
  };
  renderer.loadSource(source);
  if (!renderer.valid) {
    throw new Error(`the renderer rejects the file: ${JSON.stringify(renderer.error)}`);
  }
  for (const [name, value] of Object.entries(values)) renderer.setValue(name, value);

  // Each draw's passes read the targets of the draw before (it binds the
  // read side of its double buffers before drawing), so a chain of N target
  // passes needs N + 1 draws. Here the chain is two long: the trail reads the
  // output's size (its two passes read nothing), the output reads the trail:
  // three draws.
  // The first draw also rebinds the texture unit the image was given, so the
  // image is set again before every draw and the first draw's output, which
  // the third replaces, is never read.
  const draws = 3;
  for (let i = 0; i < draws; i += 1) {
    renderer.setValue('inputImage', image);
    renderer.draw(canvas);
  }
  const error = gl.getError();
  if (error !== gl.NO_ERROR) throw new Error(`WebGL error 0x${error.toString(16)}`);
  const pixels = new Uint8Array(width * height * 4);
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  let binary = '';
  for (let i = 0; i < pixels.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, pixels.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

// The ISF render as a PNG beside the plugin's, for a look at the differences.
function writeIsfPng(args, size, lookName, base64) {
  const out = path.join(args.work, `isf-${size.width}x${size.height}-${lookName.replace(/ /g, '-')}.png`);
  const run = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-s',
    `${size.width}x${size.height}`, '-i', '-', '-vf', 'vflip', out], { input: Buffer.from(base64, 'base64') });
  if (run.status !== 0) throw new Error(`ffmpeg ${out}: ${run.stderr}`);
}

function isfValues(header, look) {
  const values = {};
  for (const input of header.INPUTS) {
    if (input.TYPE === 'image') continue;
    let value = input.NAME in look ? look[input.NAME] : input.DEFAULT;
    if (input.TYPE === 'bool') value = value ? 1 : 0;
    values[input.NAME] = value;
  }
  return values;
}

// The window's pixel rectangle x0, y0, x1, y1 as the plugin computes it
// (single precision).
function windowRect(values, width, height) {
  if (values.fullFrame) return [0, 0, width, height];
  const f = Math.fround;
  const side = (centre, extent, size) => {
    const low = Math.floor(f(f(f(centre) - f(f(extent) * 0.5)) * size));
    const high = Math.ceil(f(f(f(centre) + f(f(extent) * 0.5)) * size));
    return [Math.min(Math.max(low, 0), size), Math.min(Math.max(high, 0), size)];
  };
  const [x0, x1] = side(values.windowX, values.windowWidth, width);
  const [y0, y1] = side(values.windowY, values.windowHeight, height);
  return [x0, y0, x1, y1];
}

// The trail of a frame that takes one: its rectangle and its texels across
// and up, by the texel budget; null when the frame smears per pixel.
function trailOf(values, width, height) {
  const rect = windowRect(values, width, height);
  const across = rect[2] - rect[0];
  const up = rect[3] - rect[1];
  if (!(values.echoAmount > 0 && values.echoSmear > 0.001 && across * up > TRAIL_AREA_THRESHOLD)) {
    return null;
  }
  const s = Math.sqrt(TRAIL_TEXEL_BUDGET / (across * up));
  return { rect, J: Math.min(4096, Math.ceil(across * s)), K: Math.min(4096, Math.ceil(up * s)) };
}

// The pixel hash of the shader's dither (hash12 at a pixel index), in single
// precision as written, without fused multiply-adds.
function hash12(x, y) {
  const f = Math.fround;
  const fract = (v) => f(v - Math.floor(v));
  const k = f(0.1031);
  const c = f(33.33);
  let a = fract(f(x * k));
  let b = fract(f(y * k));
  let z = fract(f(x * k));
  const d = f(f(f(a * f(b + c)) + f(b * f(z + c))) + f(z * f(a + c)));
  a = f(a + d);
  b = f(b + d);
  z = f(z + d);
  return fract(f(f(a + b) * z));
}

// Whether another renderer's rounding may carry a pixel's dither to the other
// side of a step: its hash lies within HASH_SLACK of a wrap (jitter -d/2 and
// +d/2 meet there) or, with the trail, of a stratum's bound; or, with the
// trail, one of the four trail texels it filters has its random spot within
// HASH_SLACK of a wrap (the spot then moves from one end of each stratum to
// the other). The hash is the fraction of a product of order 5000, whose unit
// in the last place is about 1/2000; a fused multiply-add or another order of
// the dot product before it moves it by several such units. About one pixel
// in a hundred lies that close to a step, a few in a hundred with the trail.
const HASH_SLACK = 5e-3;
function nearAny(h, steps) {
  return steps.some((s) => Math.abs(h - s) < HASH_SLACK);
}
function hashOnStep(x, y, trail) {
  if (!trail) return nearAny(hash12(x, y), [0, 1]);
  if (nearAny(hash12(x, y), [0, 0.25, 0.5, 0.75, 1])) return true;
  const { rect, J, K } = trail;
  const tx = (x + 0.5 - rect[0]) * (J / (rect[2] - rect[0]));
  const ty = (y + 0.5 - rect[1]) * (K / (rect[3] - rect[1]));
  const i0 = Math.floor(tx - 0.5);
  const j0 = Math.floor(ty - 0.5);
  for (let i = Math.max(i0, 0); i <= Math.min(i0 + 1, J - 1); i += 1) {
    for (let j = Math.max(j0, 0); j <= Math.min(j0 + 1, K - 1); j += 1) {
      if (nearAny(hash12(i + 41, j + 289), [0, 1])) return true;
    }
  }
  return false;
}

function compare(plugin, isfBase64, width, height, trail) {
  const isf = Buffer.from(isfBase64, 'base64');
  const row = width * 4;
  let far = 0;
  let farOffStep = 0;
  let worst = 0;
  let worstOnStep = 0;
  for (let y = 0; y < height; y += 1) {
    // readPixels answers the bottom row first, the PNG the top row.
    const a = plugin.data.subarray(y * row, (y + 1) * row);
    const b = isf.subarray((height - 1 - y) * row, (height - y) * row);
    for (let x = 0; x < width; x += 1) {
      let pixelWorst = 0;
      let pixelFar = 0;
      for (let i = x * 4; i < x * 4 + 4; i += 1) {
        const d = Math.abs(a[i] - b[i]);
        if (d > NEAR) pixelFar += 1;
        if (d > pixelWorst) pixelWorst = d;
      }
      far += pixelFar;
      if (pixelFar > 0) {
        if (hashOnStep(x, height - 1 - y, trail)) {
          worstOnStep = Math.max(worstOnStep, pixelWorst);
        } else {
          worst = Math.max(worst, pixelWorst);
          farOffStep += pixelFar;
        }
      }
    }
  }
  const samples = width * height * 4;
  return { share: far / samples, shareOffStep: farOffStep / samples, worst, worstOnStep };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  mkdirSync(args.work, { recursive: true });
  const source = readFileSync(args.isf, 'utf8');
  const header = JSON.parse(source.slice(source.indexOf('/*') + 2, source.indexOf('*/')));
  const picture = decodeRgba(args.picture);
  const onlyLook = args.look;
  const sizes = args.only ? SIZES.filter((s) => `${s.width}x${s.height}` === args.only) : SIZES;

  const browser = await chromium.launch({
    executablePath: args.chromium,
    headless: true,
    // As root Chromium needs --no-sandbox; the rest keeps it off the network
    // and on SwiftShader, the software WebGL every machine has.
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
  });
  let failed = false;
  try {
    const page = await browser.newPage();
    page.on('pageerror', (err) => console.log(`page error: ${err.message}`));
    await page.addScriptTag({ content: rendererBundle() });
    const pictureArg = { width: picture.width, height: picture.height,
      base64: picture.data.toString('base64') };
    for (const size of sizes) {
      for (const lookName of size.looks.filter((l) => !onlyLook || l === onlyLook)) {
        const values = isfValues(header, LOOKS[lookName]);
        const started = Date.now();
        const plugin = renderPlugin(args, size, lookName);
        const rendered = Date.now();
        const isf = await page.evaluate(renderInPage, { source, values, width: size.width,
          height: size.height, picture: pictureArg });
        const drawn = Date.now();
        const trail = trailOf(values, size.width, size.height);
        const { share, shareOffStep, worst, worstOnStep } = compare(plugin, isf, size.width, size.height, trail);
        if (args.keep) writeIsfPng(args, size, lookName, isf);
        const limit = trail ? MAX_TRAIL : MAX_INLINE;
        const ok = share <= SHARE_LIMIT && worst <= limit;
        failed ||= !ok;
        console.log(`${ok ? 'ok  ' : 'FAIL'} ${size.width}x${size.height} ${lookName}`
          + `${trail ? ' (trail)' : ''}: ${(share * 100).toFixed(4)} % of samples more than `
          + `${NEAR}/255 apart (limit ${SHARE_LIMIT * 100} %; ${(shareOffStep * 100).toFixed(4)} % `
          + `off the hash's steps), largest ${worst}/255 (limit ${limit}), `
          + `largest where the dither hash is on a step ${worstOnStep}/255 `
          + `(plugin ${((rendered - started) / 1000).toFixed(1)} s, ISF ${((drawn - rendered) / 1000).toFixed(1)} s)`);
      }
    }
  } finally {
    await browser.close();
  }
  return failed ? 1 : 0;
}

main().then((status) => process.exit(status), (err) => {
  console.error(`compare: ${err.stack || err}`);
  process.exit(1);
});
