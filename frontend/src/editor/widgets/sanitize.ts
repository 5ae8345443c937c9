// mermaid's strict mode already sanitises its SVG; this second pass keeps the editor safe even if a
// future version let something through: no script elements, no event-handler attributes and no
// script addresses survive into the page. The markup is parsed in an inert template, so nothing in it
// runs or loads while it is being cleaned.

const SCRIPT_URL = /^\s*(?:javascript|vbscript|data\s*:\s*text\/html)/i;

export function sanitizedSvgFragment(markup: string): DocumentFragment {
  const template = document.createElement("template");
  template.innerHTML = markup;
  const fragment = template.content;
  fragment.querySelectorAll("script, iframe, object, embed").forEach((element) => element.remove());
  fragment.querySelectorAll("*").forEach((element) => {
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      if (name.startsWith("on")) element.removeAttribute(attribute.name);
      else if ((name === "href" || name.endsWith(":href") || name === "src" || name === "action") && SCRIPT_URL.test(attribute.value)) {
        element.removeAttribute(attribute.name);
      }
    }
  });
  return fragment;
}
