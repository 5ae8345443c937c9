// An image in the note: a vault file read through the back-end (cached), or an http(s) or data address
// used as it is. A failed read shows the reference instead.

import { EditorView, WidgetType } from "@codemirror/view";
import { loadAsset } from "../assetCache";
import { editorServices } from "../services";
import { imageFailureText } from "../texts";

export class ImageWidget extends WidgetType {
  constructor(
    readonly src: string,
    readonly alt: string,
  ) {
    super();
  }

  eq(other: ImageWidget): boolean {
    return other.src === this.src && other.alt === this.alt;
  }

  toDOM(view: EditorView): HTMLElement {
    const wrap = document.createElement("span");
    wrap.className = "cm-lm-image";
    const services = view.state.facet(editorServices)?.current;
    const fail = () => {
      wrap.replaceChildren();
      wrap.classList.add("cm-lm-image-failed");
      wrap.textContent = imageFailureText(this.src);
    };
    if (!services) {
      fail();
      return wrap;
    }
    const image = document.createElement("img");
    image.alt = this.alt;
    image.addEventListener("error", fail);
    image.addEventListener("load", () => view.requestMeasure());
    loadAsset(services.vaultPath, this.src, (ref) => services.readAsset(ref)).then((url) => {
      image.src = url;
      wrap.appendChild(image);
    }, fail);
    return wrap;
  }

  get estimatedHeight(): number {
    return 120;
  }

  ignoreEvent(): boolean {
    return false;
  }
}
