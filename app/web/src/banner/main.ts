import { bannerColours } from "./colours";

for (const [name, value] of Object.entries(bannerColours(location.search))) document.documentElement.style.setProperty(name, value);
