// Icons of the storage screens that the shared set does not draw, in the same 24-unit line style.
import type { JSX } from 'preact';
import { iconSet } from '../icons';

const paths: Record<string, JSX.Element> = {
  folder: <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18z" />,
  file: <><path d="M6 3.5h8l4.5 4.5v12a.5.5 0 0 1-.5.5H6a.5.5 0 0 1-.5-.5v-16a.5.5 0 0 1 .5-.5z" /><path d="M14 3.5V8h4.5" /></>,
  fileWarning: <><path d="M6 3.5h8l4.5 4.5v12a.5.5 0 0 1-.5.5H6a.5.5 0 0 1-.5-.5v-16a.5.5 0 0 1 .5-.5z" /><path d="M12 10v4.5M12 17.2h.01" /></>,
  link: <><path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1" /><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1" /></>,
  library: <><path d="M4.5 4h3v16h-3zM9.5 4h3v16h-3z" /><path d="m14.5 5.2 2.9-.8 3.6 15.4-2.9.8z" /></>,
  code: <path d="m8.5 7-5 5 5 5M15.5 7l5 5-5 5M13.5 4.5l-3 15" />,
  cloud: <path d="M7 18.5a4.5 4.5 0 0 1-.6-8.96A6 6 0 0 1 18 10.5a4 4 0 0 1 0 8z" />,
  home: <><path d="M3.5 11 12 4l8.5 7" /><path d="M5.5 9.5v10h13v-10" /><path d="M10 19.5v-5h4v5" /></>,
  usb: <><path d="M12 2.5v13" /><path d="M9.5 5 12 2.5 14.5 5" /><path d="M12 15.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5z" /><path d="M12 12 7.5 9.5V7M12 10.5l4.5-2V6.5" /><path d="M6.5 5.5h2v1.5h-2zM15.5 5.5a1 1 0 1 0 2 0 1 1 0 0 0-2 0" /></>,
  list: <path d="M8.5 6.5h12M8.5 12h12M8.5 17.5h12M3.5 6.5h.01M3.5 12h.01M3.5 17.5h.01" />,
  grid: <><rect x="3.5" y="3.5" width="9" height="9" rx="1.5" /><rect x="14.5" y="3.5" width="6" height="5" rx="1.5" /><rect x="14.5" y="10.5" width="6" height="10" rx="1.5" /><rect x="3.5" y="14.5" width="9" height="6" rx="1.5" /></>,
  arrowUp: <path d="M12 19.5v-15M6 10.5l6-6 6 6" />,
  chevron: <path d="m9.5 6 6 6-6 6" />,
  plus: <path d="M12 5v14M5 12h14" />,
  minus: <path d="M5 12h14" />,
  eye: <><path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z" /><circle cx="12" cy="12" r="3" /></>,
  trash: <><path d="M4.5 6.5h15M9.5 6.5V4.5h5v2M6.5 6.5l1 13.5h9l1-13.5" /><path d="M10 10.5v6M14 10.5v6" /></>,
  external: <><path d="M13.5 4.5h6v6M19.5 4.5 11 13" /><path d="M18 14v4.5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 4 18.5v-11A1.5 1.5 0 0 1 5.5 6H10" /></>,
  ban: <><circle cx="12" cy="12" r="8.5" /><path d="m6 6 12 12" /></>,
  power: <><path d="M12 3.5v8" /><path d="M7 6.2a7.5 7.5 0 1 0 10 0" /></>,
};

export const Icon = iconSet(paths);
