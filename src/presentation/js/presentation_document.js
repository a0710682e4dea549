// Whether the document that runs this is the open presentation's page: the
// same origin, the same path, and the first "session" value of its own query
// equal to the session. Given to the bridge (bridge.js) and to the relay's
// world (relay.js) at document start, so each judges with its own world's
// built-ins before any page script has run.
(function (config) {
  'use strict';
  let session = null;
  try {
    session = new URLSearchParams(location.search).get('session');
  } catch (error) {
    return false;
  }
  return location.origin === config.origin && location.pathname === config.path &&
      session === config.session;
})
