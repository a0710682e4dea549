// The shell's page-side invoke function, injected into the top frame of every
// web view at document start. The native side calls this function expression
// with {secret, handler}: `secret` is the window's own secret, which stays in
// this closure; `handler` names the script message handler to post to.
//
// Everything used later is captured now, before any page script can replace
// a built-in (postMessage, Promise.prototype.then, Reflect.apply...), so a page
// can neither read the secret nor intercept a message on its way out.
(function (config) {
  'use strict';
  const secret = config.secret;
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

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      if (typeof command !== 'string') {
        reject('invoke: the command must be a string');
        return;
      }
      if (args === undefined) {
        args = {};
      }
      if (args === null || typeof args !== 'object' || isArray(args)) {
        reject('invoke: the arguments must be an object');
        return;
      }
      let sent;
      try {
        sent = apply(post, handler, [{ command: command, args: args, secret: secret }]);
      } catch (error) {
        reject(errorText(error));
        return;
      }
      apply(then, sent, [resolve, function (error) { reject(errorText(error)); }]);
    });
  }

  defineProperty(window, '__VELTO__', {
    value: freeze({ invoke: freeze(invoke) }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
