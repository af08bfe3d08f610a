// The page's size fit driven in node against the real command host: for each clip × limit, the estimates a
// fit takes, its wall time, the export of the settings found, and the exported size ÷ limit.
// Usage: node bench/fit.mjs INVOKE_BINARY OUT_FOLDER CLIP...   (prints one row per fit, then a summary)
import { execFile } from 'node:child_process';
import { statSync } from 'node:fs';
import { basename, join } from 'node:path';
import { promisify } from 'node:util';
import { fitToLimit } from '../web/src/fit.js';

const run = promisify(execFile);
const [invoke, outDir, ...clips] = process.argv.slice(2);
if (!invoke || !outDir || clips.length === 0) {
  console.error('usage: node bench/fit.mjs INVOKE_BINARY OUT_FOLDER CLIP...');
  process.exit(2);
}

const MB = 1048576;
const LIMITS = (process.env.LIMITS ?? '1 2 5 10').split(/\s+/).filter(Boolean).map(Number);
const FORMATS = (process.env.FORMATS ?? 'gif').split(/\s+/).filter(Boolean);

// The command host prints events, then {"ok":…} or {"error":…} as its last line.
async function command(name, args) {
  let stdout;
  try {
    ({ stdout } = await run(invoke, [name, JSON.stringify(args)], { maxBuffer: 1 << 24 }));
  } catch (error) {
    stdout = error.stdout ?? '';
  }
  const answer = JSON.parse(stdout.trim().split('\n').at(-1));
  if ('error' in answer) throw answer.error;
  return answer.ok;
}

async function probe(path) {
  return command('probe_video', { path });
}

const seconds = (t0) => Number(process.hrtime.bigint() - t0) / 1e9;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const rows = [];
console.log('clip\tformat\tlimit_MB\toutcome\testimates\tfit_s\tfirst_s\twidth\tfps\tcolors\testimate/limit\texport_s\treal/limit\tfit_s/export_s');
for (const clip of clips) {
  const info = await probe(clip);
  // The editor's defaults on this clip, with the whole clip but its first and last second selected and the
  // width at the source's: what a user fitting a full-size clip starts from.
  const start = 1;
  const end = Math.max(start + 1, Math.floor(info.duration) - 1);
  for (const format of FORMATS) {
    for (const limitMb of LIMITS) {
      const options = {
        input: clip, format, start, end, fps: Math.min(15, Math.round(info.fps)), width: info.width, loopCount: 0,
        colors: 256, dither: 'sierra2_4a', keepAlpha: false, apngPalette: false, apngCompact: false,
      };
      const limit = limitMb * MB;
      // The first estimate is of the user settings, which the editor has usually asked already: its time apart.
      let firstTime;
      const t0 = process.hrtime.bigint();
      const result = await fitToLimit({
        options, limit, estimate: async (o) => {
          const t = process.hrtime.bigint();
          const size = await command('estimate_output_size', { options: o });
          firstTime ??= seconds(t);
          return size;
        },
      });
      const fitTime = seconds(t0);
      const row = {
        clip: basename(clip), format, limitMb, outcome: result.outcome, estimates: result.tries, fitTime, firstTime,
      };
      if (result.outcome === 'fit' || result.outcome === 'impossible') {
        const output = join(outDir, `${basename(clip)}-${format}-${limitMb}.${format === 'gif' ? 'gif' : 'png'}`);
        const t1 = process.hrtime.bigint();
        await command('export_animation', { options: { ...result.options, output } });
        row.exportTime = seconds(t1);
        row.real = statSync(output).size;
        Object.assign(row, { width: result.options.width, fps: result.options.fps, colors: result.options.colors,
          estimated: result.size });
      }
      rows.push(row);
      const f = (x, d = 3) => (x === undefined ? '-' : x.toFixed(d));
      console.log([row.clip, format, limitMb, row.outcome, row.estimates, f(fitTime, 2), f(firstTime, 2),
        row.width ?? '-',
        row.fps ?? '-', row.colors ?? '-', f(row.estimated / limit), f(row.exportTime, 2), f(row.real / limit),
        f(fitTime / row.exportTime, 2)].join('\t'));
    }
  }
}

const fits = rows.filter((r) => r.outcome === 'fit');
const ratios = fits.map((r) => r.real / (r.limitMb * MB));
console.log('');
console.log(`fits: ${fits.length} of ${rows.length} (others: ${rows.filter((r) => r.outcome !== 'fit')
  .map((r) => `${r.clip} ${r.limitMb} MB ${r.outcome}`).join(', ') || 'none'})`);
if (fits.length > 0) {
  console.log(`estimates per fit: median ${median(fits.map((r) => r.estimates))}, max ${Math.max(...fits.map((r) => r.estimates))}`);
  console.log(`fit wall time: median ${median(fits.map((r) => r.fitTime)).toFixed(2)} s, max ${Math.max(...fits.map((r) => r.fitTime)).toFixed(2)} s`);
  console.log(`fit wall time without the first estimate (the editor's): median ${median(fits.map((r) => r.fitTime - r.firstTime)).toFixed(2)} s`);
  console.log(`fit time / export time: median ${median(fits.map((r) => r.fitTime / r.exportTime)).toFixed(2)}, without the first estimate ${median(fits.map((r) => (r.fitTime - r.firstTime) / r.exportTime)).toFixed(2)}`);
  console.log(`real size / limit: median ${median(ratios).toFixed(3)}, min ${Math.min(...ratios).toFixed(3)}, max ${Math.max(...ratios).toFixed(3)}; over the limit: ${ratios.filter((x) => x > 1).length}`);
}
