import './style.css';
import { invoke, ready } from './bridge.js';
import {
  applyFoundSettings, buildExportOptions, currentEstimate, initEditor, onUserChange, state,
} from './editor.js';
import { initExportFlow } from './export-flow.js';
import { initFitControls } from './fit-controls.js';
import { initDrop } from './drop.js';
import { showScreen } from './screens.js';

initEditor();
// The size fit runs estimates of its own, beside the editor's automatic ones.
const fit = initFitControls({
  estimate: (options) => invoke('estimate_output_size', { options }),
  currentOptions: buildExportOptions,
  knownEstimate: currentEstimate,
  apply: applyFoundSettings,
  onUserChange,
  isOpen: () => state.videoInfo !== null,
});
initExportFlow({ sizeLimit: fit.limitBytes, onStart: fit.stop });
initDrop();
showScreen('drop');
ready().catch(() => {});
