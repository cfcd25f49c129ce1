// Parts of the page whose code is a chunk of its own. React.lazy keeps a failed import for
// good, and an error thrown while rendering takes the whole page down with it; a part whose
// chunk could not be fetched (offline with no cached copy, or a chunk an update replaced) shows
// one line with a retry instead, and the rest of the page stays as it was.
import {
  Component,
  lazy,
  Suspense,
  type ComponentType,
  type ElementType,
  type ReactNode,
} from 'react';
import { currentLanguage, lookup } from './i18n';

// The loads that failed, each able to make its part's component again.
const failed = new Set<() => void>();

/** React.lazy whose failed load is tried again when the part's boundary retries. */
// `any` as in React.lazy's own signature: the part's props are whatever its component takes.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function lazyPart<T extends ComponentType<any>>(load: () => Promise<{ default: T }>): T {
  const make = () =>
    lazy(() =>
      load().catch((e: unknown) => {
        failed.add(renew);
        throw e;
      }),
    );
  let current = make();
  function renew() {
    current = make();
  }
  function LazyPart(props: object) {
    const Current = current as ElementType;
    return <Current {...props} />;
  }
  return LazyPart as unknown as T;
}

class PartBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  retry = () => {
    const renewals = [...failed];
    failed.clear();
    renewals.forEach((renew) => renew());
    this.setState({ failed: false });
  };

  render() {
    if (!this.state.failed) {
      return this.props.children;
    }
    const t = lookup(currentLanguage());
    return (
      <p className="part-failed" role="alert">
        {t('part.failed')}{' '}
        <button type="button" className="link" onClick={this.retry}>
          {t('part.retry')}
        </button>
      </p>
    );
  }
}

/** Where a lazily loaded part shows: nothing while it loads, a retry line if it failed. */
export function Part({ children }: { children: ReactNode }) {
  return (
    <PartBoundary>
      <Suspense fallback={null}>{children}</Suspense>
    </PartBoundary>
  );
}
