// The home window: installation offer or link form, and one status line that
// shows progress and every error. Texts always go in as plain text.
(() => {
  "use strict";

  const status = document.getElementById("status");
  const invoke = (command, args) => window.__VELTO__.invoke(command, args ?? {});

  // A command's failure is its error text; a script error has a message.
  const errorText = (error) =>
    typeof error === "string" ? error : String(error?.message ?? error);

  // The line holds the page's own "Getting ready…" until anything else is
  // put there. A launch error can come through the hook before the first
  // answer does; that answer empties only "Getting ready…".
  let gettingReady = true;
  const setStatus = (text) => {
    gettingReady = false;
    status.textContent = text;
  };

  try {
    invoke("installation_info")
      .then((info) => {
        const face = info.needsInstall ? "installation" : "presenter";
        document.getElementById(face).hidden = false;
        if (gettingReady) setStatus("");
      })
      .catch((error) => setStatus(errorText(error)));
  } catch (error) {
    setStatus(errorText(error));
  }

  const install = document.getElementById("install");
  install.addEventListener("click", () => {
    install.disabled = true;
    install.textContent = "Installing…";
    setStatus("");
    invoke("install_application").catch((error) => {
      setStatus(errorText(error));
      install.disabled = false;
      install.textContent = "Try again";
    });
  });

  const form = document.querySelector("form");
  const field = document.getElementById("url");
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    setStatus("Opening…");
    invoke("open_presentation", { input: field.value })
      .then(() => setStatus(""))
      .catch((error) => setStatus(errorText(error)));
  });

  window.__VELTO_SHOW_ERROR__ = (message) => setStatus(String(message));
})();
