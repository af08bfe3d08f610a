// A question in the page's own look (the native confirm box is neither French-titled nor styled): two buttons,
// Escape or the refusing button answer no.
import { $, on } from './dom.js';

// { title, message, accept, refuse } → Promise<boolean>, true when the user took the accepting button.
export function confirmChoice({ title, message, accept, refuse }) {
  const dialog = $('confirm-dialog');
  $('confirm-title').textContent = title;
  $('confirm-message').textContent = message;
  const acceptButton = $('confirm-accept');
  const refuseButton = $('confirm-refuse');
  acceptButton.textContent = accept;
  refuseButton.textContent = refuse;
  return new Promise((resolve) => {
    const answer = (value) => () => dialog.close(value);
    const onAccept = answer('accept');
    const onRefuse = answer('refuse');
    on(acceptButton, 'click', onAccept);
    on(refuseButton, 'click', onRefuse);
    dialog.addEventListener('close', () => {
      acceptButton.removeEventListener('click', onAccept);
      refuseButton.removeEventListener('click', onRefuse);
      resolve(dialog.returnValue === 'accept');
    }, { once: true });
    dialog.returnValue = '';
    dialog.showModal();
    // The safe answer has the keyboard: Enter does not go on by accident.
    refuseButton.focus();
  });
}
