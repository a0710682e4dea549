// The shell's page-side invoke function, injected into the top frame of every
// web view at document start. The native side calls this function expression
// with {secret, handler, maxArgsBytes, maxCommandBytes}: `secret` is the
// window's own secret, which stays in this closure; `handler` names the script
// message handler to post to; the bounds are the native side's.
//
// Everything used later is captured now, before any page script can replace
// a built-in (postMessage, Promise.prototype.then, Reflect.apply, JSON...), so
// a page can neither read the secret nor intercept a message on its way out.
// The document's origin and address are sealed now as well: the native side
// answers only messages of the document that the window shows. The address
// read here is the one the document was loaded from (what the load committed),
// whatever the page later makes of it with history.pushState, until the
// document is committed again from the back-forward cache (see below).
(function (config) {
  'use strict';
  const secret = config.secret;
  const maxArgs = config.maxArgsBytes;
  const maxCommand = config.maxCommandBytes;
  const origin = window.location.origin;
  let documentUrl = window.location.href;
  const webkit = window.webkit;
  const handlers = webkit && webkit.messageHandlers;
  const handler = handlers && handlers[config.handler];
  if (!handler) {
    return;
  }
  const post = handler.postMessage;
  const apply = Reflect.apply;
  const then = Promise.prototype.then;
  const PromiseCtor = Promise;
  const StringCtor = String;
  const isArray = Array.isArray;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const stringify = JSON.stringify;
  const persisted = Object.getOwnPropertyDescriptor(PageTransitionEvent.prototype, 'persisted').get;

  // A document brought back from the back-forward cache is committed again
  // as its history entry's address, which is where the page may have moved
  // it (history.pushState): it speaks as that address from now on. Only the
  // browser's own event counts (isTrusted cannot be forged), read through
  // the getter kept above.
  apply(EventTarget.prototype.addEventListener, window, ['pageshow', function (event) {
    if (event.isTrusted && apply(persisted, event, [])) {
      documentUrl = window.location.href;
    }
  }, true]);

  // Rejections always carry the error text as a string.
  function errorText(reason) {
    if (typeof reason === 'string') {
      return reason;
    }
    if (reason !== null && typeof reason === 'object' && typeof reason.message === 'string') {
      return reason.message;
    }
    return StringCtor(reason);
  }

  // Arguments go as JSON.stringify writes them, as pages expect of any JSON
  // they send: functions, undefined and symbols are left out of objects and
  // written as null in arrays, toJSON is honoured. Only what JSON.stringify
  // cannot write at all is refused: a cycle (its own error), or a BigInt,
  // caught here first so that the refusal can name its key.
  //
  // Thrown by the replacer, so that nothing of the page (a prototype getter,
  // a replaced method) is consulted while the failure travels out.
  const refusal = freeze({});
  let refusalText = '';

  function replacer(key, value) {
    if (typeof value === 'bigint') {
      refusalText = 'invoke: the arguments cannot be sent: ' +
          (key === '' ? 'they are ' : '`' + key + '` is ') + 'a BigInt';
      throw refusal;
    }
    return value;
  }

  // The argument object as JSON text; throws the reason it cannot be sent.
  function encode(args) {
    let text;
    try {
      text = apply(stringify, null, [args, replacer]);
    } catch (error) {
      if (error === refusal) {
        throw refusalText;
      }
      throw 'invoke: the arguments cannot be sent: ' + errorText(error);
    }
    if (typeof text !== 'string') {
      throw 'invoke: the arguments cannot be sent as JSON';
    }
    if (text.length > maxArgs) {
      throw 'invoke: the arguments are larger than 1 MiB of JSON';
    }
    return text;
  }

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      if (typeof command !== 'string') {
        reject('invoke: the command must be a string');
        return;
      }
      if (command.length > maxCommand) {
        reject('invoke: the command name is too long');
        return;
      }
      if (args === undefined) {
        args = {};
      }
      if (args === null || typeof args !== 'object' || isArray(args)) {
        reject('invoke: the arguments must be an object');
        return;
      }
      let text;
      try {
        text = encode(args);
      } catch (reason) {
        reject(typeof reason === 'string' ? reason : 'invoke: the arguments cannot be sent');
        return;
      }
      let sent;
      try {
        sent = apply(post, handler, [
          {secret: secret, origin: origin, document: documentUrl, command: command, args: text},
        ]);
      } catch (error) {
        reject(errorText(error));
        return;
      }
      apply(then, sent, [resolve, function (error) { reject(errorText(error)); }]);
    });
  }

  defineProperty(window, '__VELTO__', {
    value: freeze({invoke: freeze(invoke)}),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
