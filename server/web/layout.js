// ---- Panel layout ---------------------------------------------------------------------
// Every panel but the live view folds up when its title is clicked (or Enter/Space on
// it), so an operator can keep the panels in use at hand; the folded ones are
// remembered in this browser.

const STORAGE_KEY = "vistar.folded-panels";

function loadFolded() {
  try {
    const list = JSON.parse(localStorage.getItem(STORAGE_KEY) || "[]");
    return new Set(Array.isArray(list) ? list : []);
  } catch (e) {
    return new Set();
  }
}

function saveFolded(folded) {
  try { localStorage.setItem(STORAGE_KEY, JSON.stringify([...folded])); } catch (e) { /* private mode: not kept */ }
}

export function setUpPanelFolding() {
  const folded = loadFolded();
  for (const section of document.querySelectorAll("main section[id]:not(#view)")) {
    const title = section.querySelector("h2");
    if (!title) continue;
    title.classList.add("fold");
    title.tabIndex = 0;
    title.setAttribute("role", "button");
    const show = () => {
      const isFolded = folded.has(section.id);
      section.classList.toggle("folded", isFolded);
      title.setAttribute("aria-expanded", String(!isFolded));
      title.title = isFolded ? "Show this panel" : "Fold this panel";
    };
    const toggle = () => {
      if (folded.has(section.id)) folded.delete(section.id);
      else folded.add(section.id);
      saveFolded(folded);
      show();
    };
    title.addEventListener("click", toggle);
    title.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === " ") { event.preventDefault(); toggle(); }
    });
    show();
  }
}
