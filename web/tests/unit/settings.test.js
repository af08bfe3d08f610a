import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildExportOptions, clampEnd, clampStart, customWidthNote, estimateClass, fpsMaximum, frameCount, isLongSelection,
  MAX_FRAME_PIXELS, MAX_FRAME_SIDE, needsSlidesWarning, outputHeight, outputWidth, previewTime, progressPercent, snapToSlider,
} from '../../src/settings.js';

test('slider values are clamped to 0…max and snapped to 0.01, ties up', () => {
  const rows = [
    // value, max, expected
    [3.14159, 10, 3.14],
    [3.145, 10, 3.15],
    [1.005, 10, 1.01],
    [-2, 10, 0],
    [12, 10, 10],
    [65.3333, 65.3333, 65.33],
    [65.339, 65.3333, 65.33],
    [65.335, 65.336, 65.33],
    [4.9999999999, 10, 5],
    [0.29, 10, 0.29],
  ];
  for (const [value, max, expected] of rows) {
    assert.equal(snapToSlider(value, max), expected, `snap(${value}, max ${max})`);
  }
});

test('the start stays 0.1 s before the end and the end 0.1 s after the start', () => {
  assert.equal(snapToSlider(clampStart(8, 5), 10), 4.9);
  assert.equal(snapToSlider(clampStart(-1, 5), 10), 0);
  assert.equal(snapToSlider(clampStart(0.5, 0.05), 10), 0);
  assert.equal(snapToSlider(clampEnd(2, 3, 10), 10), 3.1);
  assert.equal(snapToSlider(clampEnd(12, 3, 10), 10), 10);
  assert.equal(snapToSlider(clampEnd(9, 9.95, 10), 10), 10);
  assert.equal(snapToSlider(clampStart(3, 5.2), 10), 3);
});

test('the frame-rate maximum follows the video between 5 and 30', () => {
  for (const [fps, max] of [[25, 25], [29.97, 30], [60, 30], [3, 5], [23.976, 24], [12.4, 12]]) {
    assert.equal(fpsMaximum(fps), max, `fps ${fps}`);
  }
});

test('outputWidth: neither presets nor custom enlarge, custom is clamped, source is the source', () => {
  const hd = { width: 1920, height: 1080 };
  const small = { width: 320, height: 240 };
  const rows = [
    ['480', '600', small, 320],
    ['480', '600', hd, 480],
    ['1080', '600', hd, 1080],
    ['source', '600', hd, 1920],
    ['custom', '600', small, 320],
    ['custom', '320', small, 320],
    ['custom', '5', hd, 16],
    ['custom', '5000', hd, 1920],
    ['custom', '5000', { width: 4096, height: 2160 }, 3840],
    ['custom', '', hd, 1920],
    ['custom', '0', hd, 1920],
    ['custom', '-20', hd, 1920],
    ['custom', '500.6', hd, 501],
    ['480', '600', null, 480],
    ['640', '600', null, 480],
    ['source', '600', null, 480],
  ];
  for (const [widthChoice, customWidth, info, expected] of rows) {
    assert.equal(outputWidth({ widthChoice, customWidth }, info), expected, `${widthChoice}/${customWidth}`);
  }
  // The field's own flag for text that is no number (its value then reads empty).
  assert.equal(outputWidth({ widthChoice: 'custom', customWidth: '', customWidthBad: true }, hd), 1920);
});

test('outputWidth narrows a picture far taller than wide until the export takes its frame', () => {
  const rows = [
    // picture, choice, custom, expected width: the widest whose frame fits
    [{ width: 1080, height: 19200 }, 'source', '', 460], // the height bound
    [{ width: 16, height: 240 }, 'custom', '3840', 16], // a narrow crop is never enlarged
    [{ width: 7680, height: 7680 }, 'source', '', 5792], // the pixel bound
    [{ width: 3840, height: 9000 }, 'custom', '3840', 3495],
    [{ width: 1920, height: 1080 }, 'source', '', 1920], // an ordinary picture is untouched
  ];
  for (const [info, widthChoice, customWidth, expected] of rows) {
    const label = `${info.width}×${info.height} ${widthChoice}`;
    const width = outputWidth({ widthChoice, customWidth }, info);
    assert.equal(width, expected, label);
    const height = outputHeight(width, info);
    assert.ok(height <= MAX_FRAME_SIDE && width * height <= MAX_FRAME_PIXELS, label);
  }
  const note = customWidthNote({ widthChoice: 'custom', customWidth: '3840' }, { width: 3840, height: 9000 });
  assert.equal(note, 'Image trop haute pour cette largeur : 3495\u00A0px au plus.');
});

test('the custom width note says what became of the entry, and nothing when it is used as typed', () => {
  const hd = { width: 1920, height: 1080 };
  const small = { width: 320, height: 240 };
  const nb = (text) => text.replace(/ (?=px)/g, '\u00A0');
  const rows = [
    ['600', false, hd, null],
    ['320', false, small, null],
    ['600', false, small, nb("Pas d'agrandissement : 320 px au plus, la largeur de la vidéo.")],
    ['320.4', false, small, null],
    ['5000', false, { width: 4096, height: 2160 }, nb('3840 px au plus.')],
    ['5', false, hd, nb('16 px au moins.')],
    ['', false, hd, nb("Ce n'est pas un nombre : la largeur d'origine (1920 px) est utilisée.")],
    ['', true, small, nb("Ce n'est pas un nombre : la largeur d'origine (320 px) est utilisée.")],
    ['0', false, hd, nb("Largeur invalide : la largeur d'origine (1920 px) est utilisée.")],
    ['-20', false, hd, nb("Largeur invalide : la largeur d'origine (1920 px) est utilisée.")],
  ];
  for (const [customWidth, customWidthBad, info, expected] of rows) {
    const note = customWidthNote({ widthChoice: 'custom', customWidth, customWidthBad }, info);
    assert.equal(note, expected, `"${customWidth}" on ${info.width}`);
  }
  // A listed width above the video's says the video's own is used; one within it, or the original, nothing.
  const presets = [
    ['800', { width: 640, height: 360 }, nb("Pas d'agrandissement : la vidéo fait 640 px de large, c'est sa largeur qui est utilisée.")],
    ['480', small, nb("Pas d'agrandissement : la vidéo fait 320 px de large, c'est sa largeur qui est utilisée.")],
    ['640', { width: 640, height: 360 }, null],
    ['320', hd, null],
    ['source', small, null],
  ];
  for (const [widthChoice, info, expected] of presets) {
    assert.equal(customWidthNote({ widthChoice, widthPicked: true, customWidth: '5000' }, info), expected,
      `${widthChoice} on ${info.width}`);
  }
  assert.equal(customWidthNote({ widthChoice: '480', customWidth: '600' }, small), null, 'the default, not picked');
});

test('the output height follows the aspect ratio and is always even', () => {
  const hd = { width: 1920, height: 1080 };
  assert.equal(outputHeight(480, hd), 270);
  assert.equal(outputHeight(500, hd), 282);
  assert.equal(outputHeight(320, { width: 320, height: 240 }), 240);
  assert.equal(outputHeight(101, { width: 100, height: 100 }), 102);
  assert.equal(outputHeight(480, { width: 1080, height: 1920 }) % 2, 0);
});

test('frames, long selection, preview time and progress', () => {
  assert.equal(frameCount(0, 10, 15), 150);
  assert.equal(frameCount(1.1, 1.3, 15), 3);
  assert.equal(isLongSelection(0, 15), false);
  assert.equal(isLongSelection(0, 15.1), true);
  assert.equal(isLongSelection(5.1, 20.1), false);
  assert.equal(previewTime(10, 10), 9.95);
  assert.equal(previewTime(4, 10), 4);
  assert.equal(previewTime(0, 0.02), 0);
  assert.equal(progressPercent(0.456), 46);
  assert.equal(progressPercent(1), 100);
});

test('estimate thresholds: heavy strictly above 10 MiB, Slides from 46 MiB', () => {
  assert.equal(estimateClass(10485760), 'size-estimate');
  assert.equal(estimateClass(10485761), 'size-estimate is-heavy');
  assert.equal(needsSlidesWarning(48234495), false);
  assert.equal(needsSlidesWarning(48234496), true);
});

test('buildExportOptions turns the controls into the export record', () => {
  const settings = {
    start: 1.5,
    end: 4.25,
    widthChoice: '480',
    customWidth: '600',
    fps: '12',
    loop: true,
    colors: '128',
    dither: 'bayer',
    apngColors: 'full',
    apngCompression: 'fast',
  };
  const state = { inputPath: '/v/a.mov', currentFormat: 'gif', videoInfo: { width: 1920, height: 1080, hasAlpha: false } };
  assert.deepEqual(buildExportOptions(settings, state), {
    input: '/v/a.mov',
    format: 'gif',
    start: 1.5,
    end: 4.25,
    fps: 12,
    width: 480,
    loopCount: 0,
    colors: 128,
    dither: 'bayer',
    keepAlpha: false,
    apngPalette: false,
    apngCompact: false,
  });

  const apng = buildExportOptions(
    { ...settings, loop: false, widthChoice: 'custom', customWidth: '5000', apngColors: 'palette', apngCompression: 'compact' },
    { ...state, currentFormat: 'apng', videoInfo: { width: 640, height: 480, hasAlpha: true } },
  );
  assert.equal(apng.format, 'apng');
  assert.equal(apng.loopCount, -1);
  assert.equal(apng.width, 640);
  assert.equal(apng.keepAlpha, true);
  assert.equal(apng.apngPalette, true);
  assert.equal(apng.apngCompact, true);
  assert.equal('output' in apng, false);
  assert.equal(buildExportOptions(settings, { ...state, videoInfo: { width: 640, height: 480 } }).keepAlpha, false);
});
