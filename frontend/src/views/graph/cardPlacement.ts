// Where the node card goes beside its node, kept inside the view.

export interface CardPlace {
  left: number;
  top: number;
  width: number;
}

export function placeCard(node: { x: number; y: number }, view: { width: number; height: number }, cardHeight: number, menu: boolean): CardPlace {
  const width = Math.min(278, view.width - 20);
  let left = node.x + 24 + width < view.width - 8 ? node.x + 24 : node.x - 24 - width;
  if (menu && view.width < 440) left = (view.width - width) / 2;
  left = Math.max(8, Math.min(left, view.width - width - 8));
  const top = Math.max(8, Math.min(node.y + 18, view.height - cardHeight - 10));
  return { left, top, width };
}
