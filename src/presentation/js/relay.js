// The receiving end of the relay between the two presentation windows,
// injected at document start into the top frame of both, in a script world of
// its own. The native side calls this function expression with
// ({origin, path, session}, eventName, entryName, the document check of
// presentation_document.js) and later evaluates, in the same world, a call of
// the function it defines as `entryName` with a message's JSON text.
//
// Whether this document is the open presentation (the bridge script's test:
// same origin, same path, first "session" query value equal) is decided once,
// here, from the address the document was loaded from. In this world every
// built-in is the world's own: the page's scripts can neither replace them
// nor see what is defined here. A document that fails the test gets no entry
// at all, so a message that reaches it (a navigation can overtake a message
// on its way) runs nothing, whatever the page defined. A document that
// passes hands the text to its bridge (bridge.js) as the string detail of a
// DOM event on the window, which is all the two worlds share.
(function (config, eventName, entryName, isPresentationDocument) {
  'use strict';
  if (!isPresentationDocument(config)) {
    return;
  }
  const target = window;
  function deliver(text) {
    if (typeof text !== 'string') {
      return;
    }
    target.dispatchEvent(new CustomEvent(eventName, { detail: text }));
  }
  Object.defineProperty(globalThis, entryName, {
    value: Object.freeze(deliver),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
