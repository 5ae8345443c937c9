// A store of one immutable snapshot that views read with useSyncExternalStore: every change makes
// a new object, so a view re-renders exactly when something it reads changed.

type Listener = () => void;

export class SmallStore<T extends object> {
  private current: T;
  private readonly listeners = new Set<Listener>();

  constructor(initial: T) {
    this.current = initial;
  }

  get value(): T {
    return this.current;
  }

  getSnapshot = (): T => this.current;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  protected set(change: Partial<T>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }
}
