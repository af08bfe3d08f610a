// The trim and playhead sliders' values: 0…duration, on the 0.01 grid.
import { snapToSlider } from './settings.js';

export function assignSlider(slider, value) {
  slider.value = String(snapToSlider(value, Number(slider.max)));
}
