// Stands in for the setup page until its build is there: shows what
// setup_info answers and applies its theme.
const internals = window.__TOVEL_INTERNALS__;
const root = document.getElementById("setup-root");

async function start() {
  if (!internals) {
    root.textContent = "not inside the shell";
    return;
  }
  const info = await internals.invoke("setup_info");
  const theme = info.theme === "light" ? "light" : "dark";
  document.documentElement.dataset.theme = theme;
  internals.invoke("set_theme", { theme }).catch(() => {});
  root.textContent = `Tovel ${info.version}\n${info.mode}\n${info.dir}`;
  console.log(`setup_info ${JSON.stringify(info)}`);
}

start().catch((e) => console.error(`setup page: ${e.message}`));
