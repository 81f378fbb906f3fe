import { useEffect, useRef, useState } from 'preact/hooks';
import { listen } from './bridge';

/** Follows a backend event while the calling component is shown; true once the subscription is in place. */
export function useEvent<P = any>(name: string, handler: (payload: P) => void): boolean {
  const latest = useRef(handler);
  latest.current = handler;
  const [active, setActive] = useState(false);
  useEffect(() => {
    const off = listen(name, (payload: P) => latest.current(payload));
    setActive(off !== null);
    return () => {
      off?.();
      setActive(false);
    };
  }, [name]);
  return active;
}
