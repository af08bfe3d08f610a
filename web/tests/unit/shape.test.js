import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_SHAPE, animationFrames, clampRect, moveRect, presetRect, resizeRect, shapeOptions, shapedSize,
  stageTransform, toShown, toSource, turnedFit,
} from '../../src/shape.js';
import { buildExportOptions } from '../../src/settings.js';

test('a crop goes to the shown frame and back for every turn and mirror', () => {
  const crop = { x: 10, y: 20, width: 100, height: 50 };
  // 320 × 180 video; the crop as the finished animation shows it.
  const rows = [
    [0, 'none', { x: 10, y: 20, width: 100, height: 50 }],
    [0, 'horizontal', { x: 210, y: 20, width: 100, height: 50 }],
    [0, 'vertical', { x: 10, y: 110, width: 100, height: 50 }],
    [90, 'none', { x: 110, y: 10, width: 50, height: 100 }],
    [180, 'none', { x: 210, y: 110, width: 100, height: 50 }],
    [270, 'none', { x: 20, y: 210, width: 50, height: 100 }],
    [90, 'horizontal', { x: 20, y: 10, width: 50, height: 100 }],
  ];
  for (const [rotate, flip, shown] of rows) {
    assert.deepEqual(toShown(crop, 320, 180, rotate, flip), shown, `${rotate} ${flip}`);
    assert.deepEqual(toSource(shown, 320, 180, rotate, flip), crop, `${rotate} ${flip} back`);
  }
});

test('presets fit the largest centred rectangle of their ratio', () => {
  assert.deepEqual(presetRect(1, 320, 180), { x: 70, y: 0, width: 180, height: 180 });
  assert.deepEqual(presetRect(16 / 9, 180, 320), { x: 0, y: 110, width: 180, height: 101 });
  assert.deepEqual(presetRect(9 / 16, 1920, 1080), { x: 656, y: 0, width: 608, height: 1080 });
  assert.deepEqual(presetRect(4 / 5, 1000, 1000), { x: 100, y: 0, width: 800, height: 1000 });
});

test('moving and resizing stay inside the frame, in whole pixels, never below 16 px', () => {
  const rect = { x: 50, y: 40, width: 100, height: 60 };
  assert.deepEqual(moveRect(rect, 10.4, -5.6, 320, 180), { x: 60, y: 34, width: 100, height: 60 });
  assert.deepEqual(moveRect(rect, 1000, 1000, 320, 180), { x: 220, y: 120, width: 100, height: 60 });
  assert.deepEqual(moveRect(rect, -1000, -1000, 320, 180), { x: 0, y: 0, width: 100, height: 60 });
  assert.deepEqual(resizeRect(rect, 'se', 20, 10, 320, 180), { x: 50, y: 40, width: 120, height: 70 });
  assert.deepEqual(resizeRect(rect, 'nw', -100, -100, 320, 180), { x: 0, y: 0, width: 150, height: 100 });
  assert.deepEqual(resizeRect(rect, 'e', -500, 0, 320, 180), { x: 50, y: 40, width: 16, height: 60 });
  assert.deepEqual(resizeRect(rect, 'n', 0, 500, 320, 180), { x: 50, y: 84, width: 100, height: 16 });
  // A ratio is kept: the width leads, the opposite corner stays.
  assert.deepEqual(resizeRect({ x: 0, y: 0, width: 90, height: 90 }, 'se', 30, 0, 320, 180, 1),
    { x: 0, y: 0, width: 120, height: 120 });
  assert.deepEqual(resizeRect({ x: 0, y: 0, width: 90, height: 90 }, 'se', 300, 0, 320, 180, 1),
    { x: 0, y: 0, width: 180, height: 180 });
  assert.deepEqual(clampRect({ x: -3, y: 2.4, width: 8, height: 400 }, 320, 180), { x: 0, y: 0, width: 16, height: 180 });
});

test('the animation counts its frames at its speed and back and forth', () => {
  const shape = (changes) => ({ ...DEFAULT_SHAPE, ...changes });
  assert.equal(animationFrames(0, 2, 10, shape({})), 20);
  assert.equal(animationFrames(0, 2, 10, shape({ speed: 0.5 })), 40);
  assert.equal(animationFrames(0, 2, 10, shape({ speed: 2 })), 10);
  assert.equal(animationFrames(0, 2, 10, shape({ playback: 'reverse' })), 20);
  assert.equal(animationFrames(0, 2, 10, shape({ playback: 'bounce' })), 38);
  assert.deepEqual(shapedSize(shape({ crop: { x: 0, y: 0, width: 100, height: 50 }, rotate: 90 }), { width: 320, height: 180 }),
    { width: 50, height: 100 });
  assert.deepEqual(shapedSize(shape({ rotate: 270 }), { width: 320, height: 180 }), { width: 180, height: 320 });
});

test('only the shape settings that differ from the plain clip reach the options', () => {
  assert.deepEqual(shapeOptions(DEFAULT_SHAPE), {});
  const crop = { x: 1, y: 2, width: 30, height: 40 };
  assert.deepEqual(
    shapeOptions({ crop, rotate: 270, flip: 'vertical', speed: 0.25, playback: 'bounce', endPause: 2 }),
    { crop, rotate: 270, flip: 'vertical', speed: 0.25, playback: 'bounce', endPause: 2 },
  );
  const settings = {
    start: 0, end: 2, widthChoice: 'source', customWidth: '', fps: '10', colors: '64', dither: 'none',
    apngColors: 'full', apngCompression: 'fast', shape: { loopCount: 2, rotate: 90 },
  };
  // The loop count comes from the repetitions; "Taille d'origine" is the shaped picture's width.
  const options = buildExportOptions(settings, { inputPath: '/a.mp4', currentFormat: 'gif', videoInfo: { width: 180, height: 320 } });
  assert.equal(options.loopCount, 2);
  assert.equal(options.rotate, 90);
  assert.equal(options.width, 180);
  assert.equal('shape' in options, false);
});

test('the stage turns and mirrors as the export does, and a quarter turn stays inside', () => {
  assert.equal(stageTransform(0, 'none'), '');
  assert.equal(stageTransform(90, 'horizontal', 0.5), 'scale(-0.5, 0.5) rotate(90deg)');
  assert.equal(stageTransform(180, 'vertical'), 'scale(1, -1) rotate(180deg)');
  assert.equal(turnedFit(320, 180, 640, 360, 0), 1);
  // 320 × 180 fills 640 × 360 twice over; turned, 180 × 320 fits at 360 / 320 = 1.125.
  assert.equal(turnedFit(320, 180, 640, 360, 90), 1.125 / 2);
});
