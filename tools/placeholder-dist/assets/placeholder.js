// Stand-in for the real front-end in builds made without npm: it proves the bridge works.
const line = document.getElementById("app-version");
if (!window.lumaretHost) {
  line.textContent = "Lumaret нужно открывать через приложение Lumaret.";
} else {
  window.lumaretHost.invoke("get_app_version").then(
    (version) => {
      line.textContent = "Lumaret " + version;
      document.title = "Lumaret " + version;
    },
    (error) => {
      line.textContent = String(error);
    },
  );
}
