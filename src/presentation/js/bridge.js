// The presentation page's bridge to the companion, injected into the top
// frame of the "presenter" and "slides" windows at document start. The native
// side calls this function expression with {origin, path, session}, the
// name of the relay's event and the document check (presentation_document.js):
// the page gets `window.__VELTO_PRESENTER__` only when it is the open
// presentation (same origin, same path, and its first "session" query value
// equal).
//
// Everything used later is captured now, before any page script can replace
// a built-in, so a page cannot break message delivery for the other page.
//
// Messages from the other page come from the relay's script world
// (relay.js), which judged this document itself: the JSON text of each
// arrives as the string detail of an event named `relayEvent` on the window,
// and is read with the JSON.parse captured here, so that what the page gets
// is what JSON.parse makes of the text the other page sent (a key
// "__proto__" stays an own key).
(function (config, relayEvent, isPresentationDocument) {
  'use strict';
  const shell = window.__VELTO__;
  const invoke = shell && shell.invoke;
  if (typeof invoke !== 'function') {
    return;
  }

  if (!isPresentationDocument(config)) {
    return;
  }

  const apply = Reflect.apply;
  const then = Promise.prototype.then;
  const freeze = Object.freeze;
  const queue = typeof queueMicrotask === 'function' ? queueMicrotask : null;
  const parse = JSON.parse;
  const listen = EventTarget.prototype.addEventListener;
  const stopEvent = Event.prototype.stopImmediatePropagation;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;

  // The page's channels in the order they were made, each as the entry
  // {channel, open}. A plain array walked by index, so a page that replaces
  // Array or Set methods changes nothing; the entries never leave this
  // closure.
  let channels = [];

  function request(value) {
    return invoke('presenter_request', { request: value });
  }

  function remove(channel) {
    const kept = [];
    let found = false;
    for (let i = 0; i < channels.length; i++) {
      const entry = channels[i];
      if (entry.channel === channel && !found) {
        found = true;
        entry.open = false;
      } else {
        kept[kept.length] = entry;
      }
    }
    channels = kept;
    return found;
  }

  function channel() {
    const made = {
      onmessage: null,
      postMessage: function (payload) {
        const sent = request({ action: 'message', payload: payload });
        // A failed post is dropped: the other page may simply not be there.
        apply(then, sent, [undefined, function () {}]);
      },
      close: function () {
        return remove(made);
      },
    };
    channels[channels.length] = { channel: made, open: true };
    return made;
  }

  function receive(payload) {
    // The channels of the moment the payload arrived: one that a handler
    // makes meanwhile does not get it. One that a handler closes before its
    // turn gets nothing.
    const current = [];
    for (let i = 0; i < channels.length; i++) {
      current[i] = channels[i];
    }
    for (let i = 0; i < current.length; i++) {
      const entry = current[i];
      if (!entry.open) {
        continue;
      }
      const handler = entry.channel.onmessage;
      if (handler === null || handler === undefined) {
        continue;
      }
      try {
        apply(handler, entry.channel, [{ data: payload }]);
      } catch (error) {
        // One failing handler must not keep the payload from the others;
        // the error still reaches the page's own error reporting.
        if (queue) {
          queue(function () {
            throw error;
          });
        }
      }
    }
  }

  // The first listener of the window for the relay's event (registered
  // before any page script, and for the capture phase, which runs first):
  // the page's own listeners never see it.
  function relayed(event) {
    apply(stopEvent, event, []);
    let payload;
    try {
      const text = apply(detailOf, event, []);
      if (typeof text !== 'string') {
        return;
      }
      payload = apply(parse, null, [text]);
    } catch (error) {
      return;
    }
    receive(payload);
  }
  apply(listen, window, [relayEvent, relayed, true]);

  window.__VELTO_PRESENTER__ = freeze({
    request: request,
    channel: channel,
    receive: receive,
  });
})
