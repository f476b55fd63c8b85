// @ts-nocheck
// Test-only stand-in for the native message handler, injected into the built pages to look at
// them in an ordinary browser. Answers every command from a small fixed data set.
(() => {
  if (window.webkit?.messageHandlers?.orrely) return;
  const iso = (d) => d.toISOString();
  const today = new Date();
  const at = (h, m, s = 0) => new Date(today.getFullYear(), today.getMonth(), today.getDate(), h, m, s);
  const kw = (id, keyword, isProductive) => ({
    id, keyword, checkInTitle: true, checkInUrl: true, checkInExecutableName: false, isProductive, isDisabled: false
  });
  const keywords = [kw(1, 'github', true), kw(2, 'youtube', false), kw(3, 'slack', null), kw(4, 'vim', true), kw(5, 'reddit', false), kw(6, 'docs', true)];
  const categories = [{ id: 2, name: 'Development' }, { id: 3, name: 'Entertainment' }, { id: 4, name: 'Communication' }, { id: 5, name: 'Writing' }];
  const trigger = (id, h, m, minutes, fields, kws) => ({
    id, title: null, url: null, bundleIdentifier: null, executableName: null, keywords: kws,
    dateFrom: iso(at(h, m)), dateTo: iso(at(h, m + minutes)), ...fields
  });
  const triggers = [
    trigger(1, 9, 0, 25, { title: 'orrely — Pull request #42', url: 'https://github.com/zennary/orrely/pull/42', executableName: 'Firefox' }, [keywords[0]]),
    trigger(2, 9, 25, 5, { title: 'general | Slack', executableName: 'Slack' }, [keywords[2]]),
    trigger(3, 9, 30, 40, { title: 'main.cpp - vim', executableName: 'XTerm' }, [keywords[3]]),
    trigger(4, 10, 10, 12, { title: 'Lo-fi beats to code to', url: 'https://www.youtube.com/watch?v=abc', executableName: 'Firefox' }, [keywords[1]]),
    trigger(5, 10, 22, 3, { title: 'Settings', executableName: 'C:\\Windows\\explorer.exe' }, []),
    trigger(6, 10, 25, 2, {}, [])
  ];
  const timeline = [
    [9, 0, 25, true, false], [9, 25, 5, null, false], [9, 30, 40, true, true], [10, 10, 12, false, false],
    [10, 22, 3, null, false], [10, 25, 30, true, true], [11, 0, 8, false, false], [11, 10, 50, true, false]
  ].map(([h, m, min, isProductive, isFocused]) => ({
    dateFrom: iso(at(h, m)), dateTo: iso(at(h, m + min)), seconds: min * 60, isProductive, isFocused
  }));
  const report = (seed) => {
    const p = 9000 + seed * 600, u = 2400 + (seed % 3) * 900, n = 1500 + (seed % 2) * 700, f = 5400 + seed * 300;
    const t = p + u + n;
    const pc = (x) => Math.ceil((x / t) * 100);
    return {
      totalSeconds: t, productivePercentage: pc(p), unproductivePercentage: pc(u), neutralPercentage: pc(n),
      productiveSeconds: p, unproductiveSeconds: u, focusedSeconds: f, focusedPercentage: pc(f), neutralSeconds: n
    };
  };
  const answers = {
    'plugin:event|listen': () => Math.floor(Math.random() * 1e6),
    'plugin:store|load': () => 1,
    'plugin:store|get': (a) => (a.key === 'donationPopupCompleted' ? [window.__mockDonationDone ?? true, true] : [false, true]),
    'plugin:app|version': () => '0.17.26',
    'plugin:autostart|is_enabled': () => true,
    'plugin:notification|is_permission_granted': () => true,
    'plugin:updater|check': () => null,
    'plugin:window|is_visible': () => true,
    check_accessibility_permission: () => true,
    select_categories: (a) => categories.filter((c) => !a.search || c.name.includes(a.search)),
    select_category_by_id: (a) => categories.find((c) => c.id === a.id) ?? Promise.reject('Query returned no rows'),
    select_category_keywords: () => keywords.slice(0, 4),
    select_keywords: () => keywords,
    select_keyword_by_id: (a) => keywords.find((k) => k.id === a.keywordId) ?? Promise.reject('Query returned no rows'),
    select_keyword_categories: () => categories.slice(0, 2),
    select_category_reports: (a) => 1800 + (new Date(a.from).getDate() % 5) * 900,
    select_keyword_reports: (a) => 600 + (new Date(a.from).getDate() % 4) * 700,
    select_daily_category_reports: () => [
      { id: 2, name: 'Development', seconds: 9000 }, { id: 1, name: 'Focus', seconds: 5400 },
      { id: 3, name: 'Entertainment', seconds: 2400 }, { id: 0, name: 'Uncategorized', seconds: 1500 }
    ],
    select_daily_keyword_reports: () => [
      { id: 4, keyword: 'vim', isProductive: true, seconds: 6000 }, { id: 1, keyword: 'github', isProductive: true, seconds: 3000 },
      { id: 2, keyword: 'youtube', isProductive: false, seconds: 2400 }, { id: 3, keyword: 'slack', isProductive: null, seconds: 300 }
    ],
    select_daily_productivity_reports: (a) => report(new Date(a.from).getDate() % 7),
    select_timeline_triggers: () => [timeline.reduce((s, t) => s + t.seconds, 0), 3000, timeline],
    select_triggers_with_pagination: () => [3, triggers],
    select_category_triggers_with_pagination: () => [2, triggers],
    select_keyword_triggers_with_pagination: () => [1, triggers.slice(0, 3)],
    select_all_uncategorized_triggers_with_pagination: () => [2, triggers.slice(4)]
  };
  window.webkit = {
    messageHandlers: {
      orrely: {
        async postMessage({ cmd, args }) {
          (window.__calls ??= []).push({ cmd, args });
          const answer = answers[cmd];
          return answer ? answer(args ?? {}) : null;
        }
      }
    }
  };

  // "?click=a|b" presses the elements matched by those selectors one after another, to look at
  // dialogs and popovers; "?donation" shows the one-time donation question.
  const params = new URLSearchParams(location.search);
  if (params.has('donation')) window.__mockDonationDone = false;
  const clicks = (params.get('click') ?? '').split('|').filter(Boolean);
  const press = (i) => {
    if (i >= clicks.length) return;
    const el = document.querySelector(clicks[i]);
    if (el) {
      el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerType: 'mouse', button: 0 }));
      el.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerType: 'mouse', button: 0 }));
      el.click();
    }
    setTimeout(() => press(i + 1), 600);
  };
  setTimeout(() => press(0), 1200);
  // "?drag=x1,x2" drags across the day timeline; the calls made are written into the page.
  const drag = params.get('drag');
  if (drag) {
    setTimeout(() => {
      const strip = document.querySelector('.cursor-text');
      const left = strip.getBoundingClientRect().left;
      const [a, b] = drag.split(',').map(Number);
      const at = (type, x) => strip.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: left + x, clientY: 50 }));
      at('mousedown', a);
      at('mousemove', b);
      at('mouseup', b);
    }, 1500);
  }
  setTimeout(() => document.body.setAttribute('data-calls', JSON.stringify(window.__calls)), 3000);
})();
export {};
