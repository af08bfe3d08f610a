import './style.css';
import { ready } from './bridge.js';
import { initEditor } from './editor.js';
import { initExportFlow } from './export-flow.js';
import { initDrop } from './drop.js';
import { showScreen } from './screens.js';

initEditor();
initExportFlow();
initDrop();
showScreen('drop');
ready().catch(() => {});
