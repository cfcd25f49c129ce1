// A list a settings section shows from the server: read when the section mounts and again
// after each change the section makes. Only the latest read is shown (an older answer that
// arrives late is dropped), and a failed read shows an empty list.
import { useCallback, useEffect, useRef, useState } from 'react';

export function useServerList<T>(
  load: () => Promise<unknown>,
  parse: (raw: unknown) => T[],
): [T[], () => Promise<void>] {
  const [items, setItems] = useState<T[]>([]);
  const alive = useRef(true);
  const readSeq = useRef(0);
  const read = useCallback(async () => {
    const seq = ++readSeq.current;
    let next: T[] = [];
    try {
      next = parse(await load());
    } catch {
      next = [];
    }
    if (alive.current && seq === readSeq.current) {
      setItems(next);
    }
  }, [load, parse]);
  useEffect(() => {
    alive.current = true;
    void read();
    const flag = alive;
    return () => {
      flag.current = false;
    };
  }, [read]);
  return [items, read];
}
