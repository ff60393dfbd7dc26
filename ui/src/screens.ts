// The areas of the program. Each area's screen joins the navigation when its
// part of the program arrives.
export interface Screen {
  id: string;
  /** Read whenever the navigation is drawn: a getter keeps it in the user's language. */
  label: string;
  mount(root: HTMLElement): void;
  /** The area is left: it stops whatever it repeats. */
  unmount?(): void;
  /** Reads the area's state again, e.g. after a hotkey changed it. */
  refresh?(): void;
  /** The user changed something on the area that is not saved yet. */
  hasUnsavedChanges?(): boolean;
}
