// The island page. Its panels arrive with their features; for now it draws the collapsed strip.
document.documentElement.dataset.ready = "1";
