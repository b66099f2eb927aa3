// The island frame's parts for the shared cases: the rails, the suspend
// handle, the notice surfaces and the greeting card, mounted on the test page.
export { mountRail } from "../../src/island/rail";
export { mountSuspendHandle } from "../../src/island/suspend";
export { NoticeIsle, PopupIsle, renderBanner } from "../../src/island/notices/surfaces";
export { GreetingCard } from "../../src/island/greeting";
export { IslandStore } from "../../src/engine";
export { mountDaily } from "../../src/island/daily";
